#!/usr/bin/env bash
# Compiles every Windows-only source file (*win32*.cpp) with the MinGW-w64 cross compiler for
# syntax and declarations only: nothing is linked and nothing runs, since Debian has no Windows
# build of Qt. The files that use Qt see the Linux Qt 6 and QCoro headers (Qt picks its Windows
# paths from the compiler); the native core's files see only zstd, TurboJPEG and nlohmann/json.
# Exits non-zero, after trying every file, when any of them does not compile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${TARVO_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
qt=/usr/include/x86_64-linux-gnu/qt6
qcoro=/usr/include/qcoro6

command -v "$cxx" >/dev/null || { echo "check-win32: $cxx is missing (scripts/deps/build.txt)" >&2; exit 1; }

# /usr/include as a whole holds glibc's headers, which must not shadow MinGW's: the native
# core's third-party headers are offered from a folder of their own.
thirdparty=$(mktemp -d)
trap 'rm -rf "$thirdparty"' EXIT
ln -s /usr/include/zstd.h /usr/include/zstd_errors.h /usr/include/turbojpeg.h /usr/include/nlohmann \
  "$thirdparty/"

common=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wno-unused-parameter)
native_flags=(-isystem "$thirdparty" -I"$root/native/include")
for dir in "$root"/native/src/*/; do native_flags+=(-I"$dir"); done
# Qt builds its Windows targets with the wide-character API selected.
qt_flags=(-DUNICODE -D_UNICODE -isystem "$qt" -isystem "$qcoro" -isystem "$qcoro/qcoro" -isystem "$qcoro/QCoro")
for module in QtCore QtGui QtWidgets QtNetwork; do qt_flags+=(-isystem "$qt/$module"); done
for dir in "$root"/app/*/ "$root"/app/pages/*/ "$root/app/pages" "$root/host" "$root/host/platform"; do
  qt_flags+=(-I"$dir")
done

mapfile -t files < <(cd "$root" && find app host native -name '*win32*.cpp' | sort)
[ ${#files[@]} -gt 0 ] || { echo "check-win32: no Windows source files found" >&2; exit 1; }

failed=0
for file in "${files[@]}"; do
  case "$file" in
    native/*) flags=("${native_flags[@]}") ;;
    *) flags=("${qt_flags[@]}") ;;
  esac
  if "$cxx" "${common[@]}" "${flags[@]}" "$root/$file"; then
    echo "check-win32: $file ok"
  else
    echo "check-win32: $file does not compile for Windows" >&2
    failed=1
  fi
done
exit $failed
