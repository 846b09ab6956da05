#!/usr/bin/env bash
# Builds of one project into one output at once: each writes its own
# temporary file and renames only that, so every build succeeds, the output
# is at all times a whole image (the last build to finish stays), and no
# temporary file is left; one that a killed build left is deleted, while
# the files of builds still writing are theirs.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A large image, so that the writes overlap; smaller in a sanitized build,
# which compiles it several times slower.
mib=16
grep -qa __asan_init "$tavik" && mib=4
mkdir -p c
printf "program pe32_cui 'x';\nbyte data[%d] = [1];\nmov eax, @data;\n" $((mib << 20)) >c/c.tav
"$tavik" c/c.tav -nopause </dev/null >ref.log 2>&1 || fail "single build: exit code $?: $(tail -2 ref.log)"
cp c/c.exe ref.exe
[ "$(stat -c %s ref.exe)" -gt $((mib << 20)) ] || fail "single build: only $(stat -c %s ref.exe) bytes"

# A build killed while it writes (by the file size limit: no handler runs)
# leaves its temporary file.
sh -c 'ulimit -f 1024; "$0" c/c.tav -nopause </dev/null >/dev/null 2>&1' "$tavik" 2>/dev/null
[ "$(ls c | grep -c '^c\.exe\.[0-9]*\.tavik-tmp$')" = 1 ] || fail "no leftover of the killed build: $(ls c | tr '\n' ' ')"
# And one of a process id that is running (1): the file is not held, so it
# is a leftover too.
printf 'partial' >c/c.exe.1.tavik-tmp

# Rounds of 2 and of 8 builds at once. The image of the round before stays
# in place, so whatever is read of it while they run must be the whole one.
round=0
for n in 2 2 2 2 2 2 8 8 8; do
  round=$((round + 1))
  pids=()
  for i in $(seq "$n"); do
    "$tavik" c/c.tav -nopause </dev/null >"r$round.$i.log" 2>&1 &
    pids+=($!)
  done
  reads=0
  while kill -0 "${pids[@]}" 2>/dev/null; do
    cmp -s c/c.exe ref.exe || { fail "round $round ($n at once): the image read while they ran is not whole"; break; }
    reads=$((reads + 1))
  done
  for i in $(seq "$n"); do
    wait "${pids[$((i - 1))]}"
    rc=$?
    [ "$rc" = 0 ] || fail "round $round ($n at once), build $i: exit code $rc: $(tail -1 "r$round.$i.log")"
  done
  cmp -s c/c.exe ref.exe || fail "round $round ($n at once): not the single build's image"
  left=$(ls c | grep tavik-tmp | tr '\n' ' ')
  [ -z "$left" ] || fail "round $round ($n at once): left $left"
done
[ "$(ls c | tr '\n' ' ')" = "c.build.bat c.exe c.tav " ] || fail "at the end: $(ls c | tr '\n' ' ')"

passed "all concurrent build checks passed"
