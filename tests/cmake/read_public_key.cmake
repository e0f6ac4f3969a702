# Runs the build's check of manifest keys on a list of files, as configuring
# does:
#   cmake -DSOURCE_DIR=<source tree> -DKEY=<file>[;<file>...] [-DOUT=<folder>] -P read_public_key.cmake
# Prints the PEM of every key that would be embedded, or stops with the
# build's message. With OUT, also writes the trust settings header there.
cmake_minimum_required(VERSION 3.22)
include(${SOURCE_DIR}/cmake/InstallerBuildConfig.cmake)
installer_read_public_keys("${KEY}" pems)
foreach(pem IN LISTS pems)
  message("${pem}")
endforeach()
if(DEFINED OUT)
  installer_write_trust_settings(${OUT} PUBLIC_KEYS ${KEY})
endif()
