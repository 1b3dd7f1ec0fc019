#!/usr/bin/env bash
# Times imgconv side by side with ImageMagick, netpbm, cjpeg and plain `cat` on a 4K
# screenshot-like image, for every output format, and reports the ratios and peak memory;
# PNG also on the same picture at 1920x1080, with the file sizes.
#
#   bench/compare_imgconv.sh [path/to/imgconv]     (default: build/bin/imgconv)
#
# Environment: RUNS (timed runs per command, default 20; the median counts), ROUNDS (how many
# alternating rounds those runs are taken in, default 5), WIDTH/HEIGHT
# (default 3840x2160), KEEP=1 keeps the work folder, FRESH=1 removes every output before each
# run (each tool then writes a new file, as a capture does; by default every run after the
# first replaces the previous output), FORMATS picks the comparisons (default
# "bmp tif tga pcx jpeg png").
set -euo pipefail
cd "$(dirname "$0")/.."

imgconv="${1:-${FK_BUILD_DIR:-build}/bin/imgconv}"
[ -x "$imgconv" ] || { echo "imgconv not found at $imgconv (build the imgconv target)" >&2; exit 1; }
imgconv="$(realpath "$imgconv")"
runs="${RUNS:-20}"
formats=" ${FORMATS:-bmp tif tga pcx jpeg png} "
want() { [[ "$formats" == *" $1 "* ]]; }
width="${WIDTH:-3840}"
height="${HEIGHT:-2160}"
# The real ImageMagick binary, not a wrapper that may stand in front of it on PATH.
im="$(command -v convert-im6.q16 || command -v convert)"
for tool in "$im" cjpeg ppmtobmp pnmtotiff ppmtotga ppmtopcx pnmquant pnmtopng pngtopnm pngcheck \
  hyperfine python3 /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

base=/tmp
[ -w /dev/shm ] && base=/dev/shm
work="$(mktemp -d "$base/fk-compare-XXXXXX")"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# A desktop: gradient wallpaper, a light window with a title bar and lines of text, a white
# window, a photo-like plasma area, a task bar; drawn to scale at any size.
render() {  # width height file
  local w=$1 h=$2 file=$3 i
  local -a text=()
  for i in $(seq 0 30); do
    text+=(-annotate "+$((w * 260 / 3840))+$((h * 300 / 2160 + i * 30))"
      "Line $i: The quick brown fox jumps over the lazy dog 0123456789")
  done
  echo "Rendering a ${w}x${h} test image..." >&2
  "$im" -size "${w}x${h}" gradient:'#1d3b5c-#6a8fb3' \
    -fill '#f3f3f3' -draw "rectangle $((w * 200 / 3840)),$((h * 150 / 2160)) $((w / 2)),$((h * 3 / 5))" \
    -fill '#2b579a' -draw "rectangle $((w * 200 / 3840)),$((h * 150 / 2160)) $((w / 2)),$((h * 200 / 2160))" \
    -fill '#ffffff' -draw "rectangle $((w / 2 + w * 100 / 3840)),$((h * 260 / 2160)) $((w - w * 200 / 3840)),$((h - h * 240 / 2160))" \
    -fill '#202020' -draw "rectangle 0,$((h - 80)) $w,$h" \
    -fill '#111111' -pointsize 22 "${text[@]}" \
    \( -size "$((w / 3))x$((h / 3))" plasma:fractal -blur 0x1 \) \
    -geometry "+$((w / 2 + w * 300 / 3840))+$((h / 3))" -composite \
    -depth 8 "$file" 2>/dev/null ||
    "$im" -size "${w}x${h}" gradient:'#1d3b5c-#6a8fb3' \
      \( -size "$((w / 3))x$((h / 3))" plasma:fractal \) -geometry +100+100 -composite \
      -depth 8 "$file"
}
render "$width" "$height" in.ppm
! want png || render 1920 1080 hd.ppm
in_bytes=$(stat -c %s in.ppm)
bitmap_bytes=$(( (width * 3 + 3) / 4 * 4 * height ))

# Times a group of commands together: `runs` runs of each, taken in rounds that alternate
# between the commands, so a slow spell of the (shared) machine falls on all of them rather
# than on whichever happened to run then. Sets wall[label] (median whole-process time) and
# secs[label] (mean user + system time), in seconds. hyperfine starts plain commands itself
# (-N), so no shell start is counted; commands with redirections or pipes run through its
# shell, whose own start it measures and subtracts. The targets are judged on wall time.
declare -A secs wall
rounds="${ROUNDS:-5}"
# Every file the compared commands write (named, so the removal needs no shell).
outputs=(cat.out cj.jpg cj75.jpg out75.jpg hd.png hdim.png hdnb.png)
for ext in bmp tif tga pcx jpg png; do outputs+=("out.$ext" "im.$ext" "nb.$ext"); done
rows() {  # label command [label command ...]
  local per=$(( (runs + rounds - 1) / rounds )) r i label cmd mode
  local -a labels=() cmds=()
  while [ $# -gt 0 ]; do labels+=("$1"); cmds+=("$2"); shift 2; done
  rm -f "$work"/times-*.json
  for r in $(seq "$rounds"); do
    for i in "${!cmds[@]}"; do
      cmd="${cmds[$i]}"
      mode=(-N)
      case "$cmd" in *'|'* | *'>'*) mode=() ;; esac
      [ "${FRESH:-0}" = 1 ] && mode+=(--prepare "rm -f ${outputs[*]}")
      if ! hyperfine "${mode[@]}" -w 1 -r "$per" --export-json "$work/times-$i-$r.json" "$cmd" \
        >/dev/null 2>&1; then
        echo "command failed: $cmd" >&2
        exit 1
      fi
    done
  done
  for i in "${!cmds[@]}"; do
    label="${labels[$i]}"
    read -r "wall[$label]" "secs[$label]" < <(python3 - "$work"/times-"$i"-*.json <<'PY'
import json, statistics, sys
times, cpu = [], []
for name in sys.argv[1:]:
    r = json.load(open(name))["results"][0]
    times += r["times"]
    cpu.append(r["user"] + r["system"])
print(f"{statistics.median(times):.4f} {statistics.mean(cpu):.4f}")
PY
    )
    printf '  %-26s wall %7.4f s   cpu %7.4f s\n' "$label" "${wall[$label]}" "${secs[$label]}"
  done
}

# peak resident set size in KiB
peak() { /usr/bin/time -f %M bash -c "exec $1" 2>&1 >/dev/null | tail -1; }

ratio() {
  local d=$2
  [ "$(echo "$d <= 0" | bc -l)" = 1 ] && d=0.001
  echo "scale=2; $1 / $d" | bc -l
}
verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo "met"; else echo "MISSED"; fi; }

printf '\nInput: %dx%d, %d bytes PPM; %d runs each, median; ratios of wall time; outputs %s\n\n' \
  "$width" "$height" "$in_bytes" "$runs" "$([ "${FRESH:-0}" = 1 ] && echo "new each run" || echo "replaced")"
summary=()
check_format() {  # fmt ext imgconv-args im-arguments-after-input netpbm-cmd
  local fmt=$1 ext=$2 iargs=$3 imargs=$4 netpbm=$5
  echo "$fmt:"
  rows "$fmt imgconv" "'$imgconv' $iargs in.ppm out.$ext" \
    "$fmt ImageMagick" "'$im' in.ppm $imargs" \
    "$fmt netpbm" "$netpbm" \
    "$fmt cat" "cat in.ppm > cat.out"
  local rss out_bytes limit
  rss=$(peak "'$imgconv' $iargs in.ppm out.$ext")
  out_bytes=$(stat -c %s "out.$ext")
  limit=$(( (bitmap_bytes + out_bytes) / 1024 + 16384 ))
  local vs_im vs_cat
  vs_im=$(ratio "${wall[$fmt ImageMagick]}" "${wall[$fmt imgconv]}")
  vs_cat=$(ratio "${wall[$fmt imgconv]}" "${wall[$fmt cat]}")
  printf '  imgconv is %sx faster than ImageMagick, %sx the time of cat; peak RSS %d KiB (limit %d KiB)\n\n' \
    "$vs_im" "$vs_cat" "$rss" "$limit"
  summary+=("$(printf '%-5s vs ImageMagick %6sx  vs cat %5sx  RSS %7d KiB / %7d KiB' \
    "$fmt" "$vs_im" "$vs_cat" "$rss" "$limit")")
  eval "${fmt}_im=$vs_im ${fmt}_cat=$vs_cat ${fmt}_rss=$rss ${fmt}_limit=$limit"
}

! want bmp || check_format BMP bmp "" "-type TrueColor bmp3:im.bmp" "ppmtobmp in.ppm > nb.bmp"
! want tif || check_format TIFF tif "" "-compress none im.tif" "pnmtotiff in.ppm > nb.tif"
! want tga || check_format TGA tga "" "-compress none im.tga" "ppmtotga in.ppm > nb.tga"
! want pcx || check_format PCX pcx "" "-colors 256 im.pcx" "pnmquant 256 in.ppm | ppmtopcx > nb.pcx"

# JPEG at two qualities, imgconv against cjpeg in alternating rounds; the files must be the
# same bytes (libjpeg takes the bitmap's rows as they are, which changes nothing in them).
if want jpeg; then
echo "JPEG (baseline), quality 75 and 100:"
# cjpeg names its output itself, so it starts as directly as imgconv (no shell to subtract).
rows "JPEG75 imgconv" "'$imgconv' --quality 75 in.ppm out75.jpg" \
  "JPEG75 cjpeg" "cjpeg -baseline -quality 75 -outfile cj75.jpg in.ppm" \
  "JPEG imgconv" "'$imgconv' --quality 100 in.ppm out.jpg" \
  "JPEG cjpeg" "cjpeg -baseline -quality 100 -outfile cj.jpg in.ppm" \
  "JPEG ImageMagick" "'$im' in.ppm -quality 100 im.jpg"
jpeg_same=yes
cmp -s out.jpg cj.jpg && cmp -s out75.jpg cj75.jpg || jpeg_same=NO
jpeg_rss=$(peak "'$imgconv' --quality 100 in.ppm out.jpg")
jpeg_limit=$(( (bitmap_bytes + $(stat -c %s out.jpg)) / 1024 + 16384 ))
jpeg_vs=$(ratio "${wall[JPEG imgconv]}" "${wall[JPEG cjpeg]}")
jpeg75_vs=$(ratio "${wall[JPEG75 imgconv]}" "${wall[JPEG75 cjpeg]}")
printf '  imgconv takes %sx (q75) and %sx (q100) the time of cjpeg; the same bytes as cjpeg: %s; peak RSS %d KiB (limit %d KiB)\n\n' \
  "$jpeg75_vs" "$jpeg_vs" "$jpeg_same" "$jpeg_rss" "$jpeg_limit"
fi

# PNG against ImageMagick (libpng at its level 7 with adaptive filters) and netpbm's pnmtopng
# (libpng's defaults). The output must decode to the input's very pixels and pass pngcheck.
png_rows() {  # label input output im-output netpbm-output
  local l=$1 in=$2 out=$3 imout=$4 nbout=$5
  rows "$l imgconv" "'$imgconv' $in $out" \
    "$l ImageMagick" "'$im' $in $imout" \
    "$l pnmtopng" "pnmtopng $in > $nbout"
  local same=yes rss limit size imsize
  pngtopnm "$out" | cmp -s - "$in" || same=NO
  pngcheck -q "$out" >/dev/null || same=NO
  rss=$(peak "'$imgconv' $in $out")
  size=$(stat -c %s "$out")
  imsize=$(stat -c %s "$imout")
  limit=$(( ($(stat -c %s "$in") + size) / 1024 + 16384 ))
  png_im[$l]=$(ratio "${wall[$l ImageMagick]}" "${wall[$l imgconv]}")
  png_nb[$l]=$(ratio "${wall[$l pnmtopng]}" "${wall[$l imgconv]}")
  png_size[$l]=$(echo "scale=3; $size / $imsize" | bc -l)
  png_rss[$l]=$rss
  png_limit[$l]=$limit
  png_same[$l]=$same
  printf '  imgconv is %sx faster than ImageMagick, %sx faster than pnmtopng; %d bytes = %sx ImageMagick'"'"'s %d (pnmtopng %d); exact and pngcheck-clean: %s; peak RSS %d KiB (limit %d KiB)\n\n' \
    "${png_im[$l]}" "${png_nb[$l]}" "$size" "${png_size[$l]}" "$imsize" "$(stat -c %s "$nbout")" \
    "$same" "$rss" "$limit"
}
declare -A png_im png_nb png_size png_rss png_limit png_same
if want png; then
  echo "PNG ${width}x${height}:"
  png_rows PNG in.ppm out.png im.png nb.png
  echo "PNG 1920x1080:"
  png_rows PNGHD hd.ppm hd.png hdim.png hdnb.png
fi

echo "Targets:"
for f in BMP TIFF TGA; do
  [ -n "$(eval echo "\${${f}_im:-}")" ] || continue
  im_ok=$(verdict "$(eval echo "\$${f}_im") >= 5")
  cat_ok=$(verdict "$(eval echo "\$${f}_cat") <= 3")
  rss_ok=$(verdict "$(eval echo "\$${f}_rss") <= $(eval echo "\$${f}_limit")")
  printf '  %-5s >=5x ImageMagick: %-6s  within 3x cat: %-6s  memory: %s\n' "$f" "$im_ok" "$cat_ok" "$rss_ok"
done
! want pcx || printf '  PCX   >=10x ImageMagick -colors 256: %-6s  memory: %s\n' \
  "$(verdict "$PCX_im >= 10")" "$(verdict "$PCX_rss <= $PCX_limit")"
! want jpeg || printf '  JPEG  q75 and q100 within 1.0x cjpeg: %-6s %-6s  same bytes: %-3s  memory: %s\n' \
  "$(verdict "$jpeg75_vs <= 1.0")" "$(verdict "$jpeg_vs <= 1.0")" "$jpeg_same" \
  "$(verdict "$jpeg_rss <= $jpeg_limit")"
! want png || printf '  PNG   >=6x ImageMagick: %-6s  >=4x pnmtopng: %-6s  size <=1.15x ImageMagick: %-6s  exact: %-3s  memory: %s\n' \
  "$(verdict "${png_im[PNG]} >= 6")" "$(verdict "${png_nb[PNG]} >= 4")" \
  "$(verdict "${png_size[PNG]} <= 1.15")" "${png_same[PNG]}" \
  "$(verdict "${png_rss[PNG]} <= ${png_limit[PNG]}")"
echo
printf '%s\n' "${summary[@]}"
! want jpeg || printf 'JPEG  vs cjpeg %sx (q75) %sx (q100)  RSS %d KiB / %d KiB\n' "$jpeg75_vs" \
  "$jpeg_vs" "$jpeg_rss" "$jpeg_limit"
if want png; then
  for l in PNG PNGHD; do
    printf '%-5s vs ImageMagick %6sx  vs pnmtopng %6sx  size %sx ImageMagick  RSS %7d KiB / %7d KiB\n' \
      "$l" "${png_im[$l]}" "${png_nb[$l]}" "${png_size[$l]}" "${png_rss[$l]}" "${png_limit[$l]}"
  done
fi
printf 'Load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
