#!/usr/bin/env bash
# Whose crash a crash during the builder's start event is: the project
# compiles inside that event, so a crash in the compiler's code is reported
# as the compiler's, and one in the builder's own code as the builder's.
# The test builder makes the compiler crash by damaging a variable's record
# before it hands in text that uses the variable.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=${TAVIK_BUILD_DIR:?}
testlib=$build/tests/plugins/lib
[ -f "$testlib/crasher.dll" ] || { echo "test plug-ins not built"; exit 1; }

mkdir -p run/plugins proj
cp "$tavik" run/tavik
cp "$testlib/crasher.dll" run/plugins/
# A sanitized build reports a crash in the compiler's code itself, with no
# note of whose it is; one in the builder's own code has its note there too.
sanitized=0
ldd "$tavik" 2>/dev/null | grep -q libasan && sanitized=1

compiler='[009] Internal error: the compiler crashed; the build stops'
while IFS='|' read -r builder said line other; do
  printf "program %s 'x';\ndword victim;\nnop;\n" "$builder" >"proj/$builder.tav"
  run/tavik "proj/$builder.tav" -nopause </dev/null >"$builder.log" 2>&1
  rc=$?
  [ "$rc" = 1 ] || fail "$builder: exit code $rc, expected 1"
  grep -qxF "PlugSys: $said" "$builder.log" || fail "$builder: the builder did not get to '$said'"
  grep -q 'PlugSys: not crashed' "$builder.log" && fail "$builder: no crash"
  if [ $sanitized = 1 ] && [ "$line" = "$compiler" ]; then
    grep -q '^SUMMARY: AddressSanitizer' "$builder.log" || fail "$builder: no sanitizer report"
  else
    grep -q 'Sanitizer' "$builder.log" && fail "$builder: a sanitizer report"
    grep -qxF "$line" "$builder.log" || fail "$builder: no line '$line': $(tail -n 1 "$builder.log")"
    grep -qF "$other" "$builder.log" && fail "$builder: reported as '$other'"
  fi
  grep -q '^Compile OK' "$builder.log" && fail "$builder: reported Compile OK"
  [ -z "$(ls proj | grep -v '\.tav$')" ] || fail "$builder: left $(ls proj)"
done <<CASES
crash_compiler|handing in text that uses the damaged record|$compiler|PlugSys: builder CRASH_COMPILER crashed
crash_own|crashing in the builder|PlugSys: builder CRASH_OWN crashed; the build stops|$compiler
CASES

passed "compiler crash: all checks passed"
