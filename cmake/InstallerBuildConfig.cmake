# The installer's build constants (ui/logic/build_config.h.in) and its trust
# settings (ui/logic/trust_settings.h.in) written into folders of the build
# tree, with the maker's manifest key checked and embedded.

# The PEM text of the ECDSA P-256 public key in key_file, as openssl writes it
# back (nothing else from the file is kept), into out_var; empty for no file.
# Stops the configuration with a clear message for anything else.
function(installer_read_public_key key_file out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(key_file STREQUAL "")
    return()
  endif()
  set(what "MANIFEST_PUBLIC_KEY \"${key_file}\"")
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "${what}: no such file")
  endif()
  file(READ "${key_file}" text)
  # The private key would be embedded in every installer handed out.
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${what} holds a private key. Give the public key only "
                        "(publish-manifest --new-key writes it beside the private key as <name>.pub.pem).")
  endif()
  find_program(INSTALLER_OPENSSL openssl)
  if(NOT INSTALLER_OPENSSL)
    message(FATAL_ERROR "${what}: the openssl command is needed to check the key (scripts/install-deps.sh installs it)")
  endif()
  execute_process(COMMAND ${INSTALLER_OPENSSL} pkey -pubin -inform PEM -in "${key_file}" -noout -text_pub
    RESULT_VARIABLE status OUTPUT_VARIABLE details ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT details MATCHES "ASN1 OID: prime256v1")
    message(FATAL_ERROR "${what} is not an ECDSA P-256 public key in PEM form "
                        "(\"-----BEGIN PUBLIC KEY-----\", as publish-manifest --new-key writes it)")
  endif()
  execute_process(COMMAND ${INSTALLER_OPENSSL} pkey -pubin -inform PEM -in "${key_file}" -pubout
    RESULT_VARIABLE status OUTPUT_VARIABLE pem ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: openssl cannot read the key back")
  endif()
  set(${out_var} "${pem}" PARENT_SCOPE)
endfunction()

# The PEM texts of the keys in a list of key files (each checked as above)
# as a list, in order, into out_var. Empty entries are skipped; the same key
# twice stops the configuration, since a backup key must be a pair of its own.
function(installer_read_public_keys key_files out_var)
  set(pems "")
  foreach(key_file IN LISTS key_files)
    if(key_file STREQUAL "")
      continue()
    endif()
    installer_read_public_key("${key_file}" pem)
    if(pem IN_LIST pems)
      message(FATAL_ERROR "MANIFEST_PUBLIC_KEY names the key of \"${key_file}\" twice: a backup key must be a "
                          "key pair of its own (publish-manifest --new-key)")
    endif()
    list(APPEND pems "${pem}")
  endforeach()
  set(${out_var} "${pems}" PARENT_SCOPE)
endfunction()

# Where the product build's trust settings are written: an include folder
# that only the program entries (and the tests that run them) are given.
set(INSTALLER_TRUST_DIR ${PROJECT_BINARY_DIR}/trust)

# The text as the inside of a C++ string literal, into out_var: '\\' and '"'
# take a backslash, line breaks and tabs are written as escapes. Other bytes
# (UTF-8 text) stay as they are.
function(installer_cpp_string text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The mirrors' base URLs of the list urls, each checked, with a trailing '/'
# dropped, into out_var: "http(s)://host[:port][/prefix]", the product lying
# under <base>/Updates/<key>/ as on the site. No query, fragment, credentials
# or spaces; with an https site (https ON) only https mirrors, since a plain
# http mirror would undo what https gives the site. Stops the configuration
# with a clear message for anything else.
function(installer_mirror_urls urls https out_var)
  set(checked "")
  foreach(url IN LISTS urls)
    if(url STREQUAL "")
      continue()
    endif()
    set(what "MIRROR_URLS: \"${url}\"")
    set(form "a mirror is a base URL http(s)://host[:port][/prefix], under which Updates/<key>/ lies as on the site")
    if(url MATCHES "[ \t\r\n]")
      message(FATAL_ERROR "${what} holds a space: ${form}")
    endif()
    if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/]*)(.*)$")
      message(FATAL_ERROR "${what} is no URL: ${form}")
    endif()
    set(scheme "${CMAKE_MATCH_1}")
    set(authority "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    if(NOT scheme MATCHES "^https?$")
      message(FATAL_ERROR "${what}: the scheme must be http or https, not ${scheme}")
    endif()
    if(authority MATCHES "@")
      message(FATAL_ERROR "${what} holds credentials (user@host): the installer sends none; ${form}")
    endif()
    if(url MATCHES "[?#]")
      message(FATAL_ERROR "${what} holds a query or a fragment ('?', '#'): ${form}")
    endif()
    if(NOT authority MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
      message(FATAL_ERROR "${what}: no host name (letters, digits, '.' and '-', optionally :port): ${form}")
    endif()
    if(authority MATCHES ":([0-9]+)$")
      set(port "${CMAKE_MATCH_1}")
      if(port EQUAL 0 OR port GREATER 65535)
        message(FATAL_ERROR "${what}: the port ${port} is not from 1 to 65535")
      endif()
    endif()
    if(NOT path MATCHES "^(/[A-Za-z0-9._~!$&'()*+,;=:%-]+)*/?$")
      message(FATAL_ERROR "${what}: the prefix holds an empty folder or a character an address does not hold as "
                          "it is: ${form}")
    endif()
    if(https AND NOT scheme STREQUAL "https")
      message(FATAL_ERROR "${what}: the site is reached over https (SITE_HTTPS), so every mirror must be https too: "
                          "a plain http mirror would give anyone on the way what https keeps from them")
    endif()
    string(REGEX REPLACE "/$" "" url "${url}")
    list(APPEND checked "${url}")
  endforeach()
  set(${out_var} "${checked}" PARENT_SCOPE)
endfunction()

# Writes <output_dir>/ui/logic/build_config.h, the product's constants (key,
# site, version), included as "ui/logic/build_config.h" with
# <output_dir> an include folder.
function(installer_write_build_config output_dir)
  # The limits of files in flight, from the cache or a product file.
  foreach(limit IN ITEMS MAX_CONNECTIONS MAX_STREAMS)
    if(NOT ${limit} MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${limit} must be a whole number of at least 1, not \"${${limit}}\"")
    endif()
  endforeach()
  # Every text of the header is a string literal: written escaped (in this
  # function's scope only).
  foreach(text IN ITEMS PRODUCT_KEY SITE_ADDRESS SUPPORT_EMAIL PROJECT_VERSION INSTALLER_PRODUCT_VERSION PRODUCT_COMPANY
                        TAVRIK_SITE_ADDRESS TAVRIK_SUPPORT_EMAIL)
    installer_cpp_string("${${text}}" ${text})
  endforeach()
  if(RUN_AFTER_INSTALL)
    set(INSTALLER_RUN_AFTER_INSTALL true)
  else()
    set(INSTALLER_RUN_AFTER_INSTALL false)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/ui/logic/build_config.h.in ${output_dir}/ui/logic/build_config.h @ONLY)
endfunction()

# Writes rc_file, the Windows executable's resources (resources/installer.rc.in):
# the icon INSTALLER_ICON and the application manifest INSTALLER_MANIFEST (files
# the resource compiler finds) and the version information of the product's
# settings. Its texts are resource strings ("" for a quote, \\ for a
# backslash); a file description only for a product with a name of its own.
function(installer_write_version_resource rc_file)
  foreach(setting IN ITEMS PRODUCT_COMPANY PRODUCT_NAME PRODUCT_COPYRIGHT PRODUCT_ORIGINAL_FILENAME)
    string(REPLACE "\\" "\\\\" INSTALLER_RC_${setting} "${${setting}}")
    string(REPLACE "\"" "\"\"" INSTALLER_RC_${setting} "${INSTALLER_RC_${setting}}")
  endforeach()
  set(INSTALLER_RC_FILE_DESCRIPTION "")
  if(NOT INSTALLER_RC_PRODUCT_NAME STREQUAL "")
    set(INSTALLER_RC_FILE_DESCRIPTION "Установка программы ${INSTALLER_RC_PRODUCT_NAME}")
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/installer.rc.in ${rc_file} @ONLY)
endfunction()

# Writes <output_dir>/ui/logic/trust_settings.h, how one installer executable
# trusts the server, for its program entry only:
#   HTTPS            ON: the site is reached over https
#   PUBLIC_KEYS      the maker's public key files (PEM): the signing key's and
#                    backup keys'; none: no signature required
#   MIRRORS          the mirrors' base URLs (installer_mirror_urls, against
#                    HTTPS); none: the site only
#   TRUSTED_CA_FILE  only for the test-only installer of the HTTPS end-to-end
#                    test and the benchmark's https build: the authorities
#                    they trust instead of the system's store. Every product
#                    build passes nothing here.
function(installer_write_trust_settings output_dir)
  cmake_parse_arguments(ARG "" "HTTPS;TRUSTED_CA_FILE" "PUBLIC_KEYS;MIRRORS" ${ARGN})
  if(ARG_HTTPS)
    set(INSTALLER_SITE_HTTPS true)
  else()
    set(INSTALLER_SITE_HTTPS false)
  endif()
  # The mirrors as string literals, one a line.
  installer_mirror_urls("${ARG_MIRRORS}" "${ARG_HTTPS}" mirrors)
  list(LENGTH mirrors INSTALLER_MIRROR_COUNT)
  set(INSTALLER_MIRROR_URLS "")
  foreach(mirror IN LISTS mirrors)
    installer_cpp_string("${mirror}" mirror)
    string(APPEND INSTALLER_MIRROR_URLS "\n    \"${mirror}\",")
  endforeach()
  installer_read_public_keys("${ARG_PUBLIC_KEYS}" pems)
  # A changed key file configures the build again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_PUBLIC_KEYS})
  list(LENGTH pems INSTALLER_MANIFEST_KEY_COUNT)
  set(INSTALLER_MANIFEST_PUBLIC_KEYS "")
  foreach(pem IN LISTS pems)
    string(APPEND INSTALLER_MANIFEST_PUBLIC_KEYS "\n    R\"pem(${pem})pem\",")
  endforeach()
  set(INSTALLER_TRUSTED_CA_FILE "${ARG_TRUSTED_CA_FILE}")
  # The template found from this file, so that a script (tests/cmake/) can write it too.
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ui/logic/trust_settings.h.in
                 ${output_dir}/ui/logic/trust_settings.h @ONLY)
endfunction()

# The settings of a maker's product file (PRODUCT_FILE), read into the cache:
# every variable the file sets that is a setting of the build takes the
# file's value, a relative path (each of a list's) counted from the file's
# folder. Only what the file sets is counted so: the other path settings
# in the cache (the installation's folders, relative to the prefix) are
# left as they are. An upper-case name that is no setting is most likely a
# misspelt one: said as a warning.
function(installer_read_product_file product_file)
  if(NOT EXISTS "${product_file}" OR IS_DIRECTORY "${product_file}")
    message(FATAL_ERROR "PRODUCT_FILE \"${product_file}\": no such file")
  endif()
  get_filename_component(product_dir "${product_file}" DIRECTORY)
  get_cmake_property(before VARIABLES)
  # What every setting reads before the file: a value the file leaves alone
  # is not the file's.
  foreach(name IN LISTS before)
    if(DEFINED CACHE{${name}})
      set("installer_before_${name}" "${${name}}")
    endif()
  endforeach()
  include("${product_file}")
  get_cmake_property(after VARIABLES)
  foreach(name IN LISTS after)
    if(DEFINED CACHE{${name}})
      set(value "${${name}}")
      get_property(type CACHE ${name} PROPERTY TYPE)
      # A list of paths (MANIFEST_PUBLIC_KEY) has each of them counted so.
      if(type MATCHES "^(FILEPATH|PATH)$" AND NOT (DEFINED "installer_before_${name}" AND
                                                   value STREQUAL "${installer_before_${name}}"))
        set(paths "")
        foreach(path IN LISTS value)
          if(NOT path STREQUAL "" AND NOT IS_ABSOLUTE "${path}")
            get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${product_dir}")
          endif()
          list(APPEND paths "${path}")
        endforeach()
        set(value "${paths}")
      endif()
      if(NOT value STREQUAL "$CACHE{${name}}")
        set_property(CACHE ${name} PROPERTY VALUE "${value}")
      endif()
    elseif(NOT name IN_LIST before AND name MATCHES "^[A-Z][A-Z0-9_]*$")
      message(WARNING "PRODUCT_FILE ${product_file} sets ${name}, which is no setting of the build: misspelt?")
    endif()
  endforeach()
  # An edited product file configures the build again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${product_file}")
endfunction()

# Stops the configuration unless key is a product key by the rule of
# tools/product_key.h, which publish-manifest compiles in: read from there,
# so that the build and the tool take the same keys.
function(installer_check_product_key key)
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/product_key.h" rule)
  foreach(part IN ITEMS First Rest MaxLength DeviceNames Rule)
    if(NOT rule MATCHES "kProductKey${part}(\\[\\])?[ \n]*=[ \n]*([^;]*);")
      message(FATAL_ERROR "tools/product_key.h: no kProductKey${part}")
    endif()
    set(${part} "${CMAKE_MATCH_2}")
  endforeach()
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" First "${First}")
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" Rest "${Rest}")
  string(REGEX REPLACE "\"[ \n]*\"" "" Rule "${Rule}")
  string(REGEX REPLACE "^[ \n]*\"(.*)\"$" "\\1" Rule "${Rule}")
  string(REGEX MATCHALL "\"[A-Z0-9]+\"" devices "${DeviceNames}")
  string(REPLACE "\"" "" devices "${devices}")
  string(LENGTH "${key}" length)
  string(TOUPPER "${key}" upper)
  if(NOT key MATCHES "^[${First}][${Rest}]*$" OR length GREATER MaxLength OR upper IN_LIST devices)
    message(FATAL_ERROR "PRODUCT_KEY \"${key}\" is no product key: ${Rule}")
  endif()
endfunction()

# Says so when the family's branding table will replace what the product's
# settings give: the "Tavrik" row shows and downloads from its own site and
# shows its own mailbox, whatever SITE_ADDRESS and SUPPORT_EMAIL say.
function(installer_branding_note key site email tavrik_site tavrik_email)
  if(key STREQUAL "Tavrik" AND NOT (site STREQUAL tavrik_site AND email STREQUAL tavrik_email))
    message(NOTICE "Note: the key Tavrik is a row of the family's branding table. The installer shows and "
                   "downloads from TAVRIK_SITE_ADDRESS (${tavrik_site}), not SITE_ADDRESS (${site}), and shows "
                   "TAVRIK_SUPPORT_EMAIL (${tavrik_email}), not SUPPORT_EMAIL (${email}). Set those two, or "
                   "choose a key outside the table (Tavrik, Plom, KVT).")
  endif()
endfunction()

# The version as the version information holds it: four numbers of 0 to
# 65535 ("2.1" is 2.1.0.0), joined by dots into out_var and by commas into
# <out_var>_COMMAS.
function(installer_version_numbers version out_var)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "PRODUCT_VERSION \"${version}\": up to four numbers joined by dots, such as 2.1.0.7")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "PRODUCT_VERSION \"${version}\": ${number} is larger than 65535")
    endif()
  endforeach()
  list(JOIN numbers "." dots)
  list(JOIN numbers "," commas)
  set(${out_var} "${dots}" PARENT_SCOPE)
  set(${out_var}_COMMAS "${commas}" PARENT_SCOPE)
endfunction()

# The product's settings beside the trust settings above: those of the
# product file, when one is given, over the cache's. Called once from the top
# folder, after the settings of the top folder are made. Sets
# INSTALLER_DISPLAY_NAME (the name people read: PRODUCT_NAME, or the key) and
# INSTALLER_PRODUCT_VERSION(_COMMAS).
macro(installer_product_settings)
  set(PRODUCT_NAME "" CACHE STRING
    "The product's name as people read it (window caption, desktop entry, version information); empty: the key")
  set(PRODUCT_COMPANY "zelvar" CACHE STRING "The maker's name in the version information")
  set(PRODUCT_VERSION "1.0.0.0" CACHE STRING "The product's version in the version information: up to four numbers")
  set(PRODUCT_COPYRIGHT "" CACHE STRING "The copyright notice in the version information (LegalCopyright)")
  set(PRODUCT_ORIGINAL_FILENAME "" CACHE STRING
    "The executable's original name in the version information (OriginalFilename), such as Install-KVT.exe")
  option(RUN_AFTER_INSTALL
    "Tick the run-after-install box when the window opens (a key of the branding table keeps the table's)" OFF)
  set(PRODUCT_INTRO_TEXT "${PROJECT_SOURCE_DIR}/resources/intro_text.txt" CACHE FILEPATH
    "The window's introductory text (UTF-8); @SITE_ADDRESS@ and @SUPPORT_EMAIL@ stand for the two addresses")
  set(PRODUCT_ICON "${PROJECT_SOURCE_DIR}/resources/app_icon.png" CACHE FILEPATH
    "The application icon: a square PNG picture of up to 4096 pixels a side, drawn at 16, 32, 48 and 256 pixels")
  set(TAVRIK_SITE_ADDRESS "www.example.net" CACHE STRING
    "The web-site address of the branding table's row Tavrik, which that key shows and downloads from")
  set(TAVRIK_SUPPORT_EMAIL "tavrik@example.net" CACHE STRING "The support e-mail address of the row Tavrik")
  if(NOT PRODUCT_FILE STREQUAL "")
    installer_read_product_file("${PRODUCT_FILE}")
    message(STATUS "Product file: ${PRODUCT_FILE} (key ${PRODUCT_KEY})")
  endif()
  installer_check_product_key("${PRODUCT_KEY}")
  installer_branding_note("${PRODUCT_KEY}" "${SITE_ADDRESS}" "${SUPPORT_EMAIL}"
                          "${TAVRIK_SITE_ADDRESS}" "${TAVRIK_SUPPORT_EMAIL}")
  installer_version_numbers("${PRODUCT_VERSION}" INSTALLER_PRODUCT_VERSION)
  if(PRODUCT_NAME STREQUAL "")
    set(INSTALLER_DISPLAY_NAME "${PRODUCT_KEY}")
  else()
    set(INSTALLER_DISPLAY_NAME "${PRODUCT_NAME}")
  endif()
  foreach(product_input IN ITEMS "${PRODUCT_INTRO_TEXT}" "${PRODUCT_ICON}")
    if(NOT EXISTS "${product_input}" OR IS_DIRECTORY "${product_input}")
      message(FATAL_ERROR "\"${product_input}\": no such file (PRODUCT_INTRO_TEXT, PRODUCT_ICON)")
    endif()
  endforeach()
endmacro()
