# A product of one's own, in one file. Copy this file (and example-intro.txt)
# to a name of your own, edit the copies, and build:
#
#   BUILD_DIR=build-sova scripts/build.sh -DPRODUCT_FILE=products/sova.cmake
#   BUILD_DIR=build-windows-sova scripts/build-windows.sh -DPRODUCT_FILE=products/sova.cmake
#
# A setting left out keeps its default (the table in docs/maker.md); a relative path
# counts from this file's folder. The file's settings win over -D options of
# the same name; editing the file configures the build again.

# The key names everything: the installer Install-<key>, the server folder
# /Updates/<key>/, the manifest Resources/<key>.ini, the proposed folder
# Programs/<key> and the product's <key>.exe: 1 to 32 ASCII letters, digits,
# '_' and '-', starting with a letter or digit, not CON, NUL, COM1 and the
# like (tools/product_key.h); the build refuses anything else.
# Tavrik, Plom and KVT are rows of the family's branding table, which brands
# the window in its own way: choose a key outside it.
set(PRODUCT_KEY "Sova")

# The name people read: window caption, desktop entry, version information.
set(PRODUCT_NAME "Сова")

# The web site ("www." + host, optionally :port) the installer downloads from
# (<site>/Updates/<key>/) and shows, and the support mailbox it shows.
set(SITE_ADDRESS "www.example.com")
set(SUPPORT_EMAIL "support@example.com")

# Reach the site over https, its certificate checked against the system's store.
set(SITE_HTTPS ON)

# Mirrors: other servers holding the same product under <base>/Updates/<key>/,
# tried in order when the site fails (for the manifest, and file by file).
# Base URLs http(s)://host[:port][/prefix], ';' between them; with an https
# site, https ones only. They are trusted as the site is: with keys, a
# mirror's manifest must be signed too.
# set(MIRROR_URLS "https://mirror1.example.net;https://cdn.example.org/sova")

# The public keys that every manifest must be signed with one of: the
# signing key's first, then the backup key's, kept offline
# (publish-manifest --new-key ~/keys/sova.pem writes a pair).
# set(MANIFEST_PUBLIC_KEY "$ENV{HOME}/keys/sova.pub.pem;/media/offline/sova-backup.pub.pem")

# The code-signing certificate that signs Install-<key>.exe (Authenticode):
# a PKCS#12 file with the file holding its password, or a PEM certificate
# with CODE_SIGNING_KEY, its PEM private key. Optionally a time-stamp server,
# so that the signature outlives the certificate, waited for at most
# CODE_SIGNING_TIMESTAMP_TIMEOUT seconds. PRODUCT_COMPANY and the site go
# into the signature's description. The build verifies the signature against
# the system's store, or the authorities of CODE_SIGNING_CA_FILE.
# set(CODE_SIGNING_CERTIFICATE "$ENV{HOME}/keys/sova-code.p12")
# set(CODE_SIGNING_PASSWORD_FILE "$ENV{HOME}/keys/sova-code.password")
# set(CODE_SIGNING_KEY "")
# set(CODE_SIGNING_TIMESTAMP_URL "http://timestamp.example.com")
# set(CODE_SIGNING_TIMESTAMP_TIMEOUT 60)
# set(CODE_SIGNING_CA_FILE "")

# The window's introductory text, UTF-8; it must hold only characters that
# Windows-1251 has. @SITE_ADDRESS@ and @SUPPORT_EMAIL@ stand for the two
# addresses above; "Krobit" would become the key.
set(PRODUCT_INTRO_TEXT "example-intro.txt")

# The icon: a square PNG picture of up to 4096 x 4096 pixels (256 x 256 or
# larger looks best), drawn at 16, 32, 48 and 256 pixels for the desktop and
# the Windows executable.
set(PRODUCT_ICON "../resources/app_icon.png")

# The version information of the Windows executable (and the Linux one's
# application properties).
set(PRODUCT_COMPANY "Example Maker")
set(PRODUCT_VERSION "2.1.0.7")
set(PRODUCT_COPYRIGHT "© 2027 Example Maker")
set(PRODUCT_ORIGINAL_FILENAME "Install-Sova.exe")

# The window opens with the run-after-install box ticked (OFF: unticked).
# A key of the branding table keeps the table's state of the box instead.
set(RUN_AFTER_INSTALL OFF)
