# The shipped executable as users download it.

# Reproducible: two builds of one source with the same settings give the same
# executable, wherever their folders are (scripts/check-reproducible.sh).
# Compiled-in paths name the source tree "." and the build tree "build" (the
# build tree's mapping last, so it wins where the build tree lies inside the
# source tree); the linker derives the build ID from the content and writes
# no time stamp into a Windows executable; every tool the build runs reads
# SOURCE_DATE_EPOCH, and the generated files carry no time.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
else()
  add_link_options(LINKER:--build-id=sha1)
endif()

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
  # A Windows executable then gets its PE checksum and a length that signing
  # keeps (tools/build/pe_checksum.cpp): removing a signature gives it back.
  # objcopy, writing a Windows file anew, stamps it with the time: with the
  # build's SOURCE_DATE_EPOCH instead, 0 when none is set.
  set(objcopy ${CMAKE_OBJCOPY})
  set(pe_checksum "")
  if(WIN32)
    set(objcopy sh -c "SOURCE_DATE_EPOCH=\${SOURCE_DATE_EPOCH:-0} exec \"$@\"" objcopy ${CMAKE_OBJCOPY})
    set(pe_checksum COMMAND ${pe_checksum_COMMAND} ${file})
    add_dependencies(${target} ${pe_checksum_TARGET})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
    COMMAND ${objcopy} --strip-all ${file}
    COMMAND ${objcopy} --add-gnu-debuglink=${file}.debug ${file}
    ${pe_checksum}
    COMMENT "Stripping ${target}: its symbols go beside it, into <executable>.debug"
    VERBATIM)
  set_target_properties(${target} PROPERTIES INSTALLER_STRIPPED ON)
endfunction()

# With a CODE_SIGNING_CERTIFICATE, the Windows executable of target is signed
# (Authenticode, SHA-256, scripts/sign-windows.sh) as the very last step of
# its build, after the stripping above: the maker's name (PRODUCT_COMPANY)
# and site go into the signature's description. The signature made is
# verified (against CODE_SIGNING_CA_FILE, or the system's store) and a
# time-stamp server waited for CODE_SIGNING_TIMESTAMP_TIMEOUT seconds at
# most: either failing fails the build. Missing files or a missing
# osslsigncode stop the configuration.
function(installer_sign_windows target)
  if(CODE_SIGNING_CERTIFICATE STREQUAL "")
    if(NOT CODE_SIGNING_KEY STREQUAL "" OR NOT CODE_SIGNING_PASSWORD_FILE STREQUAL "")
      message(FATAL_ERROR "CODE_SIGNING_KEY and CODE_SIGNING_PASSWORD_FILE need a CODE_SIGNING_CERTIFICATE")
    endif()
    return()
  endif()
  find_program(INSTALLER_OSSLSIGNCODE osslsigncode)
  if(NOT INSTALLER_OSSLSIGNCODE)
    message(FATAL_ERROR "CODE_SIGNING_CERTIFICATE is set but osslsigncode is missing "
                        "(scripts/install-windows-deps.sh installs it)")
  endif()
  set(arguments --certificate "${CODE_SIGNING_CERTIFICATE}")
  foreach(setting IN ITEMS CODE_SIGNING_CERTIFICATE CODE_SIGNING_KEY CODE_SIGNING_PASSWORD_FILE CODE_SIGNING_CA_FILE)
    set(file "${${setting}}")
    if(NOT file STREQUAL "" AND (NOT EXISTS "${file}" OR IS_DIRECTORY "${file}"))
      message(FATAL_ERROR "${setting} \"${file}\": no such file")
    endif()
  endforeach()
  if(NOT CODE_SIGNING_KEY STREQUAL "")
    list(APPEND arguments --key "${CODE_SIGNING_KEY}")
  endif()
  if(NOT CODE_SIGNING_PASSWORD_FILE STREQUAL "")
    list(APPEND arguments --password-file "${CODE_SIGNING_PASSWORD_FILE}")
  endif()
  if(NOT CODE_SIGNING_CA_FILE STREQUAL "")
    list(APPEND arguments --ca-file "${CODE_SIGNING_CA_FILE}")
  endif()
  if(NOT CODE_SIGNING_TIMESTAMP_URL STREQUAL "")
    if(NOT CODE_SIGNING_TIMESTAMP_TIMEOUT MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "CODE_SIGNING_TIMESTAMP_TIMEOUT must be a whole number of seconds, at least 1, "
                          "not \"${CODE_SIGNING_TIMESTAMP_TIMEOUT}\"")
    endif()
    list(APPEND arguments --timestamp "${CODE_SIGNING_TIMESTAMP_URL}"
                          --timestamp-timeout "${CODE_SIGNING_TIMESTAMP_TIMEOUT}")
  endif()
  # The site as the installer reaches it: "www." becomes the scheme.
  if(SITE_HTTPS)
    string(REGEX REPLACE "^www\\." "https://" site "${SITE_ADDRESS}")
  else()
    string(REGEX REPLACE "^www\\." "http://" site "${SITE_ADDRESS}")
  endif()
  list(APPEND arguments --name "${PRODUCT_COMPANY}" --url "${site}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh ${arguments} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} (Authenticode)"
    VERBATIM)
  set_target_properties(${target} PROPERTIES INSTALLER_SIGNED ON)
endfunction()
