# The shipped executable as users download it.

# In a release build (Release, RelWithDebInfo, MinSizeRel) the executable of
# target is stripped as the last step of its build, before anything signs
# it: its debugging information goes beside it into <file>.debug, which
# debuggers find through the debug link the executable keeps (kept for crash
# analysis, never shipped). Debug and sanitizer builds keep their symbols.
function(installer_strip_release target)
  if(INSTALLER_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to strip the release executable (binutils)")
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    COMMENT "Stripping ${target}: its symbols go beside it, into <executable>.debug"
    VERBATIM)
  set_target_properties(${target} PROPERTIES INSTALLER_STRIPPED ON)
endfunction()
