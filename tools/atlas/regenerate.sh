#!/usr/bin/env bash
# Redraws looks/type/data/glyph_atlas.bin and its checksum from the fonts. Installs what only this
# needs (FreeType and the two font packages) when they are missing. Run from anywhere.
# Usage: bash tools/atlas/regenerate.sh [BUILD_FOLDER]   (default: build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bash "$top/scripts/apt-ensure" libfreetype-dev fonts-dejavu-core fonts-droid-fallback
if [ -f "$build/CMakeCache.txt" ]; then
  cmake "$build" >/dev/null  # finds FreeType if it was installed just now
else
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sfx_atlas_gen
data=$top/looks/type/data
"$build/tools/atlas/sfx_atlas_gen" --out "$data/glyph_atlas.bin"
sha256sum "$data/glyph_atlas.bin" | cut -d' ' -f1 > "$data/glyph_atlas.sha256"
echo "checksum: $(cat "$data/glyph_atlas.sha256")"
