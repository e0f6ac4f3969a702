#!/usr/bin/env bash
# Checks the rules of the house (docs/architecture.md) over every source
# outside tests/, the Windows-only ones included:
#   includes      each room includes only what its row of the table allows:
#                 quoted includes by their path from the source root, library
#                 headers (<windows.h> only through backends/win32/windows_api.h,
#                 Qt only in ui/qt/, <curl/...> only in backends/curl/ ...);
#   source-lines  no source file (C++, CMake, shell, Python) over 600 lines;
#   readme-lines  no README.md over 200 lines.
# Prints file:line and the rule broken, and fails. Build folders (those with a
# CMakeCache.txt) and their generated files are not read.
#
#   scripts/check-layout.sh [--includes] [--source-lines] [--readme-lines] [ROOT]
#
# Without a check named, all three; ROOT is the source root (this tree's by
# default).
set -euo pipefail
checks=()
root=""
for argument in "$@"; do
  case "$argument" in
    --includes | --source-lines | --readme-lines) checks+=("${argument#--}") ;;
    -*) echo "usage: $0 [--includes] [--source-lines] [--readme-lines] [ROOT]" >&2; exit 2 ;;
    *) root=$argument ;;
  esac
done
[ ${#checks[@]} -gt 0 ] || checks=(includes source-lines readme-lines)
root=${root:-$(cd "$(dirname "$0")/.." && pwd)}
if [ ! -d "$root" ]; then
  echo "check-layout: no folder $root" >&2
  exit 2
fi

exec python3 - "$root" "${checks[@]}" << 'EOF'
import os
import re
import sys

root, checks = sys.argv[1], set(sys.argv[2:])

MAX_SOURCE_LINES = 600
MAX_README_LINES = 200

# Library headers, by the library they belong to.
STD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution filesystem format forward_list fstream
functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h
stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())
POSIX = set("unistd.h fcntl.h dirent.h pwd.h grp.h poll.h malloc.h netdb.h pthread.h spawn.h dlfcn.h termios.h".split())
LIBRARIES = {
    # The core of the Windows API: only through the one wrapper.
    "windows": set("windows.h commctrl.h windef.h winbase.h winuser.h wingdi.h winnt.h winerror.h winsock2.h".split()),
    "wininet": {"wininet.h"},
    "cng": {"bcrypt.h", "wincrypt.h", "ncrypt.h"},
    "win32-shell": set("ole2.h objbase.h shellapi.h shlobj.h shobjidl.h shlwapi.h uxtheme.h vssym32.h".split()),
    "win32-resources": {"winver.h", "winres.h"},
    "png": {"png.h", "pngconf.h"},
    "zstd": {"zstd.h", "zdict.h", "zstd_errors.h"},
}
WINDOWS_WRAPPER = "backends/win32/windows_api.h"
WIDE_TEXT = "backends/win32/wide_text.h"


def library_of(header):
    if header in STD:
        return "std"
    if header in POSIX or header.startswith(("sys/", "netinet/", "arpa/")):
        return "posix"
    if re.fullmatch(r"Qt\w*/\w+(\.h)?|Q\w+", header):
        return "qt"
    for prefix, library in (("curl/", "curl"), ("openssl/", "openssl"), ("X11/", "x11")):
        if header.startswith(prefix):
            return library
    for library, headers in LIBRARIES.items():
        if header in headers:
            return library
    return None


# The table of docs/architecture.md: room -> (quoted paths it may include,
# libraries it may include). A file's room is the longest folder that holds it.
BACKENDS = ("backends/posix/", "backends/win32/", "backends/curl/", "backends/wininet/", "backends/openssl/",
            "backends/cng/", "backends/zstd/")
ROOMS = {
    "engine/": (("engine/",), {"std"}),
    "backends/posix/": (("engine/", "backends/posix/"), {"std", "posix"}),
    "backends/win32/": (("engine/", "backends/win32/"), {"std", "windows"}),
    "backends/curl/": (("engine/", "backends/curl/"), {"std", "curl"}),
    "backends/wininet/": (("engine/", "backends/wininet/", WINDOWS_WRAPPER, WIDE_TEXT), {"std", "wininet"}),
    "backends/openssl/": (("engine/", "backends/openssl/"), {"std", "openssl"}),
    "backends/cng/": (("engine/", "backends/cng/", WINDOWS_WRAPPER), {"std", "cng"}),
    "backends/zstd/": (("engine/", "backends/zstd/"), {"std", "zstd"}),
    "ui/logic/": (("engine/", "ui/logic/"), {"std"}),
    "ui/qt/": (("engine/", "ui/logic/", "ui/qt/"), {"std", "qt", "posix"}),
    "ui/win32/": (("engine/", "ui/logic/", "ui/win32/", WINDOWS_WRAPPER, WIDE_TEXT), {"std", "win32-shell"}),
    "tools/": (("engine/", "tools/", "backends/openssl/openssl_ptr.h"), {"std", "posix", "openssl", "zstd"}),
    "tools/build/": (("engine/", "tools/build/"), {"std", "png"}),
    "resources/": ((), {"win32-resources"}),
    "bench/": (("engine/", "bench/") + BACKENDS, {"std", "posix", "x11"}),
}
# Only the program entries pick the back ends of their platform.
ENTRIES = {
    "ui/qt/program_entry.cpp": ("backends/posix/", "backends/curl/", "backends/openssl/"),
    "ui/win32/program_entry.cpp": ("backends/wininet/", "backends/cng/"),
}

SOURCE_ENDINGS = (".cpp", ".cc", ".c", ".h", ".hpp", ".h.in", ".rc.in", ".rc")
SCRIPT_ENDINGS = (".cmake", ".sh", ".py")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


def room_of(path):
    rooms = [room for room in ROOMS if path.startswith(room)]
    return max(rooms, key=len) if rooms else None


def tree_files():
    """Every file below root, as a path from it; not .git, hidden folders or build folders."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if not s.startswith(".")
                               and not os.path.exists(os.path.join(folder, s, "CMakeCache.txt")))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def read_lines(path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
        return file.read().splitlines()


def quoted_include_rule(path, room, target):
    allowed, _ = ROOMS[room]
    if not os.path.exists(os.path.join(root, target)) and not os.path.exists(os.path.join(root, target + ".in")):
        return f'"{target}" is not a path from the source root'
    if target.startswith(allowed) or target.startswith(ENTRIES.get(path, ())):
        return None
    target_room = room_of(target) or target.split("/")[0] + "/"
    return f"{room} may not include {target_room} (\"{target}\")"


def library_include_rule(path, room, header):
    library = library_of(header)
    if library is None:
        return f"<{header}> is of no library in the table"
    if library == "windows":
        return None if path == WINDOWS_WRAPPER else f"<{header}> only through {WINDOWS_WRAPPER}"
    if library not in ROOMS[room][1]:
        return f"{room} may not include {library} (<{header}>)"
    return None


failures = []
files = list(tree_files())
outside_tests = [f for f in files if not f.startswith("tests/")]

if "includes" in checks:
    architecture = os.path.join(root, "docs/architecture.md")
    table = open(architecture, encoding="utf-8").read() if os.path.exists(architecture) else ""
    for room in ROOMS:
        if f"`{room}`" not in table:
            failures.append(f"docs/architecture.md: the room {room} is not in the table")
    checked = 0
    for path in outside_tests:
        if not path.endswith(SOURCE_ENDINGS):
            continue
        room = room_of(path)
        if room is None:
            failures.append(f"{path}: a source in no room of docs/architecture.md")
            continue
        for number, line in enumerate(read_lines(path), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            checked += 1
            kind, target = match.groups()
            rule = (quoted_include_rule if kind == '"' else library_include_rule)(path, room, target)
            if rule:
                failures.append(f"{path}:{number}: {rule}")
    print(f"check-layout: {checked} includes read", file=sys.stderr)

if "source-lines" in checks:
    for path in outside_tests:
        name = path.rsplit("/", 1)[-1]
        if path.endswith(SOURCE_ENDINGS + SCRIPT_ENDINGS) or name == "CMakeLists.txt":
            count = len(read_lines(path))
            if count > MAX_SOURCE_LINES:
                failures.append(f"{path}: {count} lines, more than {MAX_SOURCE_LINES} for a source")

if "readme-lines" in checks:
    for path in files:
        if path.rsplit("/", 1)[-1] == "README.md":
            count = len(read_lines(path))
            if count > MAX_README_LINES:
                failures.append(f"{path}: {count} lines, more than {MAX_README_LINES} for a README")

for failure in failures:
    print(failure)
if failures:
    print(f"check-layout: {len(failures)} rules broken", file=sys.stderr)
    sys.exit(1)
print(f"check-layout: {', '.join(sorted(checks))}: the rules kept", file=sys.stderr)
EOF
