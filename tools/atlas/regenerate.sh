#!/usr/bin/env bash
# Redraws looks/type/data/glyph_atlas.bin and its checksum from the fonts (needs FreeType,
# fonts-dejavu-core and fonts-droid-fallback; see scripts/setup). Run from anywhere.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
cmake --build "$build" --target sfx_atlas_gen
data=$top/looks/type/data
"$build/tools/atlas/sfx_atlas_gen" --out "$data/glyph_atlas.bin"
sha256sum "$data/glyph_atlas.bin" | cut -d' ' -f1 > "$data/glyph_atlas.sha256"
echo "checksum: $(cat "$data/glyph_atlas.sha256")"
