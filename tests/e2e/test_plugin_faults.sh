#!/usr/bin/env bash
# Plug-ins that misuse the host where it used to crash: a display name that
# is no text that can be read, services called after the run from an exit
# handler, every signal a crash can raise, and lengths and texts running
# past readable memory. Each ends with its message and exit code 0 or 1,
# and, in the sanitized build, without a sanitizer's report.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=${TAVIK_BUILD_DIR:?}
testlib=$build/tests/plugins/lib
[ -f "$testlib/faults.dll" ] || { echo "test plug-ins not built"; exit 1; }

mkdir -p exe/plugins proj
cp "$bin/tavik" exe/tavik
printf "program pe32_cui 'x';\nnop;\n" >proj/p.tav
# reported FILE WHAT: a sanitizer's report in FILE is a failure.
reported() { grep -qE 'Sanitizer|runtime error:' "$1" && fail "$2: a sanitizer's report: $(grep -m1 -E 'Sanitizer|runtime error:' "$1")"; }

# --- a display name that cannot be read to its end ---------------------------
# n bytes of the name right before a page that cannot be read ("u": one
# that is not mapped), or memory given back: the plug-in is skipped, its
# builder with it, and the run goes on. 255 bytes are all of a name that
# is read, so that one is loaded.
cp "$bin/plugins/morvel.dll" "$testlib/noname.dll" exe/plugins/
skipped='PlugSys: noname.dll skipped - its name runs into memory that cannot be read'
while IFS='|' read -r how line; do
  rm -f proj/p.exe
  NONAME=$how exe/tavik proj/p.tav -nopause </dev/null >n.out 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "name $how: exit code $rc: $(tail -2 n.out)"
  grep -qxF -- "$line" n.out || fail "name $how: no line '${line:0:80}': $(grep PlugSys n.out | head -3)"
  [ -s proj/p.exe ] || fail "name $how: no image"
  reported n.out "name $how"
done <<CASES
100|$skipped
1|$skipped
254|$skipped
100u|$skipped
gone|$skipped
255|PlugSys: $(printf '%255s' '' | tr ' ' N) plugin was loaded!
CASES
printf "program noname_build 'x';\nnop;\n" >proj/nb.tav
exe/tavik proj/nb.tav -nopause </dev/null >nb.out 2>&1
grep -qF '[0002] Unknown application type NONAME_BUILD, installed: PE32_GUI, PE32_CUI, PE32_DLL, RAW_IMAGE' nb.out ||
  fail "a skipped plug-in's builder: $(grep 0002 nb.out)"
rm -f exe/plugins/noname.dll proj/*.exe proj/*.bat

# --- services after the run ---------------------------------------------------
# An exit handler calls every service once the run is over, after a build
# that succeeded, one that failed and one by another plug-in's builder: each
# does nothing and answers nil, 0, false or -1.
cp "$testlib/afterrun.dll" exe/plugins/
after='after the run: RegisterBuilder -1, File_AddBytes 0, File_Len 0, File_ReplaceBytes 0, Code_Get nil 77, Code_Count 0, Const_Get nil, Const_Count 0, Fixup_Get nil, Fixup_Count 0, Func_Get nil, Func_Count 0, File_WriteCode 0, import_get nil, import_count 0, ilib_count 0, ilib_name nil, func_execute 0, Var_Get nil, Var_Count 0, file_getbuf nil, file_writeresources 0, get_flags nil, get_filename nil'
while IFS='|' read -r builder code file; do
  rm -f proj/a.* exe/log.txt
  printf "program %s 'x';\nnop;\n" "$builder" >proj/a.tav
  exe/tavik proj/a.tav -nopause -writelog </dev/null >a.out 2>&1
  rc=$?
  [ "$rc" = "$code" ] || fail "$builder: exit code $rc, expected $code: $(tail -2 a.out)"
  [ "$(tail -1 a.out)" = "$after" ] || fail "$builder: last line: $(tail -1 a.out)"
  grep -q 'after the run' exe/log.txt && fail "$builder: a message after the run in the log"
  grep -q '^PlugSys: a .*message after the run\|crashed' a.out && fail "$builder: $(grep -m1 'after the run\|crashed' a.out)"
  [ -z "$file" ] || [ -s "proj/$file" ] || fail "$builder: no $file"
  reported a.out "$builder"
done <<'CASES'
after_ok|0|a.bin
after_fatal|1|
pe32_cui|0|a.exe
CASES
rm -f exe/plugins/afterrun.dll

# --- crashes and memory that cannot be read ---------------------------------
# Every signal a crash raises, in the builder's code (one at its start
# event): the builder is named, exit code 1. Lengths and texts past a page
# that cannot be read are refused before anything is read.
cp "$testlib/faults.dll" exe/plugins/
page=$(getconf PAGESIZE)
while IFS='|' read -r builder line; do
  rm -rf proj exe/log.txt
  mkdir proj
  printf "program %s 'x';\nnop;\n" "$builder" >proj/p.tav
  exe/tavik proj/p.tav -nopause -writelog </dev/null >f.out 2>&1
  rc=$?
  [ "$rc" = 1 ] || fail "$builder: exit code $rc, expected 1: $(tail -2 f.out)"
  [ "$(tail -1 f.out)" = "$line" ] || fail "$builder: last line '$(tail -1 f.out)', expected '$line'"
  grep -q 'not crashed\|after the stop\|^Link OK' f.out && fail "$builder: went on: $(grep -m1 'not crashed\|after the stop\|^Link OK' f.out)"
  # What was printed before stays, in the log too.
  case $builder in *_start | f_executepast) ;; *) grep -q '^Compile OK' exe/log.txt || fail "$builder: log lost";; esac
  [ "$(ls proj)" = p.tav ] || fail "$builder: left $(ls proj | tr '\n' ' ')"
  reported f.out "$builder"
done <<CASES
f_segv|PlugSys: builder F_SEGV crashed; the build stops
f_segv_start|PlugSys: builder F_SEGV_START crashed; the build stops
f_bus|PlugSys: builder F_BUS crashed; the build stops
f_ill|PlugSys: builder F_ILL crashed; the build stops
f_fpe|PlugSys: builder F_FPE crashed; the build stops
f_trap|PlugSys: builder F_TRAP crashed; the build stops
f_abrt|PlugSys: builder F_ABRT crashed; the build stops
f_sys|PlugSys: builder F_SYS crashed; the build stops
f_addpast|ERangeError: File_AddBytes: $((2 * page)) bytes given, of which only $page can be read
f_replacepast|ERangeError: File_ReplaceBytes: 20 bytes given, of which only 10 can be read
f_emitpast|ERangeError: func_emit: 2 bytes given, of which only 1 can be read
f_executepast|ERangeError: func_execute: 8 bytes given, of which only 4 can be read
f_textpast|ERangeError: Log_MessageA: its text runs into memory that cannot be read
f_widepast|ERangeError: Log_MessageW: its text runs into memory that cannot be read
f_extpast|ERangeError: set_fileext: its text runs into memory that cannot be read
f_namepast|ERangeError: RegisterBuilder: its text runs into memory that cannot be read
CASES

passed "all plug-in fault checks passed"
