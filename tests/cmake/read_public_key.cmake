# Runs the build's check of a manifest key on one file, as configuring does:
#   cmake -DSOURCE_DIR=<source tree> -DKEY=<file> -P read_public_key.cmake
# Prints the PEM that would be embedded, or stops with the build's message.
include(${SOURCE_DIR}/cmake/InstallerBuildConfig.cmake)
installer_read_public_key("${KEY}" pem)
message("${pem}")
