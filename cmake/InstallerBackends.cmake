# The platform's back ends are object libraries (backends/): the engine
# declares the classes and functions that they define, so an executable links
# their objects directly and the engine's calls resolve whatever the link
# order. Only executables link them, each through this function.
function(installer_link_backends target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE installer_win32 installer_wininet installer_cng installer_zstd)
  else()
    target_link_libraries(${target} PRIVATE installer_posix installer_curl installer_openssl installer_zstd)
  endif()
endfunction()
