# Runs one of the build's checks of the product's settings, as configuring does:
#   cmake -DSOURCE_DIR=<source tree> -DKEY=<key> -DSITE=<site> -DEMAIL=<e-mail> -P product_settings.cmake
#     prints the branding table's note, if any, for a build of the key with those addresses
#   cmake -DSOURCE_DIR=<source tree> -DVERSION=<version> -P product_settings.cmake
#     prints the version as the version information holds it, or stops with the build's message
#   cmake -DSOURCE_DIR=<source tree> -DMIRRORS=<list> -DHTTPS=<ON|OFF> -P product_settings.cmake
#     prints the mirrors' base URLs as the build embeds them, one a line, or stops with the build's message
#   cmake -DSOURCE_DIR=<source tree> -DCHECK_KEY=<key> -P product_settings.cmake
#     prints nothing for a product key, or stops with the build's message
#   cmake -DSOURCE_DIR=<source tree> -DRC_FILE=<file> [-DPRODUCT_COPYRIGHT=... and the other
#         settings of the version information] -P product_settings.cmake
#     writes the Windows executable's resources as the build does
cmake_minimum_required(VERSION 3.22)
include(${SOURCE_DIR}/cmake/InstallerBuildConfig.cmake)
if(DEFINED CHECK_KEY)
  installer_check_product_key("${CHECK_KEY}")
elseif(DEFINED MIRRORS)
  installer_mirror_urls("${MIRRORS}" "${HTTPS}" mirrors)
  foreach(mirror IN LISTS mirrors)
    message("${mirror}")
  endforeach()
elseif(DEFINED RC_FILE)
  foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
    set(PROJECT_VERSION_${part} 0)
  endforeach()
  installer_version_numbers("1.0.0.0" INSTALLER_PRODUCT_VERSION)
  installer_write_version_resource("${RC_FILE}")
elseif(DEFINED VERSION)
  installer_version_numbers("${VERSION}" numbers)
  message("${numbers} ${numbers_COMMAS}")
else()
  installer_branding_note("${KEY}" "${SITE}" "${EMAIL}" "www.example.net" "tavrik@example.net")
endif()
