#!/usr/bin/env bash
# Programs built from procedures, imports, calls and return, run under wine:
# their output and exit codes, and their import and export tables.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
use_wine || passed
need objdump

cat >hello.tav <<'TAV'
program pe32_cui 'hello';
imports('kernel32.dll') {
  function GetStdHandle(dword which): dword;
  procedure WriteFile(dword h, buf, len, written, overlapped);
  procedure ExitProcess(dword code);
}
dword written;
procedure say(dword h) {
  WriteFile(h, 'hello, world', 12, @written, 0);
}
entry procedure main() {
  say(GetStdHandle(STD_OUTPUT_HANDLE));
  ExitProcess(3);
}
TAV
if build hello; then
  runexe hello
  [ "$rc" = 3 ] || fail "hello: exit code $rc, expected 3"
  [ "$(cat hello.out)" = "hello, world" ] || fail "hello: output '$(cat hello.out)'"
fi

# Nested calls (one through a function pointer), a result through return, a
# frame-off function with uses, locals, function pointers global and local, a
# method, an import under a second name.
cat >calls.tav <<'TAV'
program pe32_cui 'calls';
imports('kernel32.dll') {
  function GetStdHandle(dword which): dword;
  procedure WriteFile(dword h, buf, len, written, overlapped);
  procedure ExitProcess(dword code);
  procedure Pause = Sleep(dword ms);
}
dword written;
dword out;
procedure* fp(dword len, text);
function* fadd(dword a, b): dword;
block Counter { dword n; procedure Add(dword k); }
procedure Counter.Add(dword k) { mov eax, this; mov ecx, k; add [eax], ecx; }
Counter cnt;
function add2(dword a, b) { mov eax, a; add eax, b; }
function r40 { return 40; }
#set frame 0;
function nf(dword a, b) { uses ebx; mov ebx, a; add ebx, b; mov eax, ebx; }
#set frame 1;
procedure say(dword len, text) { WriteFile(out, text, len, @written, 0); }
procedure quit(dword c) { say(4, 'quit'); ExitProcess(c); }
procedure viaLocal(dword c) {
  dword k;
  procedure* lf(dword x);
  uses esi;
  mov k, 0;
  push @quit;
  pop eax;
  lf = eax;
  mov esi, c;
  lf(esi);
}
entry procedure main() {
  GetStdHandle(STD_OUTPUT_HANDLE);
  mov out, eax;
  say(6, 'start ');
  Pause(1);
  fp = @say;
  fp(4, 'ptr ');
  fadd = @add2;
  cnt.Add(add2(fadd(r40, 0), nf(1, 1)));
  viaLocal(cnt.n);
}
TAV
if build calls; then
  runexe calls
  [ "$rc" = 42 ] || fail "calls: exit code $rc, expected 42"
  [ "$(cat calls.out)" = "start ptr quit" ] || fail "calls: output '$(cat calls.out)'"
  objdump -p calls.exe >calls.p 2>&1 || fail "calls: objdump -p failed"
  grep -qw Sleep calls.p || fail "calls: Sleep is not imported"
  grep -qw Pause calls.p && fail "calls: the local name Pause reached the import table"
  # the local function pointer is called through its frame slot
  # (read from a file: grep -q ending a pipe early would fail it under pipefail)
  objdump -d calls.exe >calls.d 2>&1 || fail "calls: objdump -d failed"
  grep -qE 'ff 55 f8[[:space:]]+call[[:space:]]+\*-0x8\(%ebp\)' calls.d || fail "calls: no call through the frame slot"
fi

# Parameters of a byte and a word in whole slots; without the frame,
# arguments through ESP (a parameter, its address, an explicit [esp+n])
# follow the pushes before them; "return f(...)" leaves through the epilogue.
cat >slots.tav <<'TAV'
program pe32_cui 'slots';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
function add2(dword a, b) { mov eax, a; add eax, b; }
function sub2(dword a, b) { mov eax, a; sub eax, b; }
function deref(dword p) { mov eax, p; mov eax, [eax]; }
function bw(byte c; word w; dword d) { movzx eax, c; movzx ecx, w; add eax, ecx; add eax, d; }
#set frame 0;
function nofr(dword a, b) {
  uses ebx;
  sub2(a, b);
  mov ebx, eax;
  deref(@b);
  add ebx, eax;
  sub2([esp+8], b);
  add ebx, eax;
  mov eax, ebx;
}
#set frame 1;
function viaRet(dword a, b) { return nofr(a, b); }
entry procedure main() {
  ExitProcess(add2(viaRet(30, 4), bw(1, 2, 3)));
}
TAV
if build slots; then
  runexe slots
  # (30-4) + 4 + (30-4) from nofr, 1+2+3 from bw
  [ "$rc" = 62 ] || fail "slots: exit code $rc, expected 62"
fi

# A qword result comes back in EDX:EAX whole: from a global, a local, a
# parameter and memory whose address uses EAX, EDX or both.
cat >retq.tav <<'TAV'
program pe32_cui 'retq';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
qword g = 0x500000007;
function fromGlobal() { return g; }
function fromLocal() {
  qword l;
  mov dword [ebp-8], 0x11; mov dword [ebp-4], 0x22;
  return l;
}
function fromParam(qword p) { return p; }
function viaEax() { mov eax, @g; return qword [eax]; }
function viaEdx() { mov edx, @g; return qword [edx]; }
function viaBoth() { mov eax, @g; xor edx, edx; return qword [edx+eax]; }
entry procedure main() {
  uses ebx;
  xor ebx, ebx;
  fromGlobal();
  if (eax != 7) { or ebx, 1; }
  if (edx != 5) { or ebx, 1; }
  fromLocal();
  if (eax != 0x11) { or ebx, 2; }
  if (edx != 0x22) { or ebx, 2; }
  fromParam(g);
  if (eax != 7) { or ebx, 4; }
  if (edx != 5) { or ebx, 4; }
  viaEax();
  if (eax != 7) { or ebx, 8; }
  if (edx != 5) { or ebx, 8; }
  viaEdx();
  if (eax != 7) { or ebx, 16; }
  if (edx != 5) { or ebx, 16; }
  viaBoth();
  if (eax != 7) { or ebx, 32; }
  if (edx != 5) { or ebx, 32; }
  ExitProcess(ebx);
}
TAV
if build retq; then
  runexe retq
  [ "$rc" = 0 ] || fail "retq: exit code $rc (the bits of the wrong results), expected 0"
fi

# Values pushed and not popped when "return" or the end of the body comes:
# they are released first, so the pops of uses restore the registers and
# ret finds the return address, with and without the frame.
cat >leftover.tav <<'TAV'
program pe32_cui 'leftover';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
function lf(dword a) {
  dword x, y;
  uses ebx, esi;
  mov x, 3; mov y, 4;
  mov ebx, 100; mov esi, 200;
  push 5; push 6;
  if (a == 1) { mov eax, x; add eax, y; return; }
  pop eax; pop eax;
}
function tailp() { uses ebx; mov ebx, 7; push 1; push 2; mov eax, 9; }
#set frame 0;
function nf(dword a) {
  uses ebx;
  mov ebx, 50;
  push 5;
  if (a == 1) { return 11; }
  pop eax;
}
function nftail(dword a) { uses esi; mov esi, 60; push a; mov eax, [esp]; }
#set frame 1;
entry procedure main() {
  uses ebx, esi;
  mov ebx, 1; mov esi, 2;
  lf(1);
  cmp eax, 7; jne bad;
  tailp();
  add eax, ebx;
  add eax, esi;
  nf(1);
  cmp eax, 11; jne bad;
  nftail(30);
  cmp eax, 30; jne bad;
  mov eax, 9;
  add eax, ebx;
  add eax, esi;
  ExitProcess(eax);
bad:
  ExitProcess(99);
}
TAV
if build leftover; then
  runexe leftover
  # 9 + the caller's 1 and 2, kept by every callee
  [ "$rc" = 12 ] || fail "leftover: exit code $rc, expected 12"
fi

# Exports: marked functions reach the export table although nothing calls them.
cat >lib.tav <<'TAV'
program pe32_dll 'lib';
function alpha(dword a) { mov eax, a; }
function beta { return 2; }
procedure unused { nop; }
exports alpha, beta;
TAV
if build lib dll; then
  objdump -p lib.dll >lib.p 2>&1 || fail "lib: objdump -p failed"
  names=$(sed -n '/Ordinal\/Name Pointer/,/^$/p' lib.p | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | tr '\n' ' ')
  [ "$names" = "alpha beta " ] || fail "lib: exported names '$names', expected 'alpha beta '"
fi

# Numbers for byte and word parameters: the ends of the immediate ranges
# arrive as the callee reads them; one beyond is refused where it stands,
# for a procedure, a method, a pointer and an import alike.
cat >narrow.tav <<'TAV'
program pe32_cui 'narrow';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
block Box { dword n; function Take(byte b; word w): dword; }
function Box.Take(byte b; word w) { movzx eax, b; movzx ecx, w; add eax, ecx; }
function take(byte b; word w) { movzx eax, b; movzx ecx, w; add eax, ecx; }
function* ptake(byte b; word w): dword;
Box bx1;
entry procedure main() {
  uses ebx;
  xor ebx, ebx;
  take(255, 65535);
  if (eax != 65790) { or ebx, 1; }
  take(-128, -32768);
  if (eax != 32896) { or ebx, 2; }
  bx1.Take(-1, -1);
  if (eax != 65790) { or ebx, 4; }
  ptake = @take;
  ptake(7, 1000);
  if (eax != 1007) { or ebx, 8; }
  ExitProcess(ebx);
}
TAV
if build narrow; then
  runexe narrow
  [ "$rc" = 0 ] || fail "narrow: exit code $rc (the bits of the wrong results), expected 0"
fi
while IFS='|' read -r call message; do
  cat >wide.tav <<TAV
program pe32_cui 'wide';
imports('user32.dll') { function CharUpperA(byte c): dword; }
block Box { dword n; procedure Take(byte b; word w); }
procedure Box.Take(byte b; word w) { }
procedure take(byte b; word w) { }
procedure* ptake(byte b; word w);
Box bx1;
$call;
TAV
  "$tavik" wide.tav -nopause </dev/null >wide.log 2>&1
  [ $? = 1 ] || fail "wide ($call): not refused"
  grep -qF "$message" wide.log || { fail "wide ($call): message"; cat wide.log; }
done <<'EOF'
take(256, 0)|[8,9]: [6315] Value 256 out of range -128..255 for parameter "b" of 1 byte
take(0, 65536)|[8,14]: [6315] Value 65536 out of range -32768..65535 for parameter "w" of 2 bytes
take(-129, 0)|[8,10]: [6315] Value -129 out of range -128..255 for parameter "b" of 1 byte
bx1.Take(1, -32769)|[8,19]: [6315] Value -32769 out of range -32768..65535 for parameter "w" of 2 bytes
ptake(300, 1)|[8,10]: [6315] Value 300 out of range -128..255 for parameter "b" of 1 byte
CharUpperA(1000)|[8,16]: [6315] Value 1000 out of range -128..255 for parameter "c" of 1 byte
EOF

# A second local name for an imported function keeps its own parameters,
# and the first name keeps its own, whichever is declared first.
for order in first second; do
  if [ $order = first ]; then
    decls="  function printf(dword format, a, b): dword;
  function printq = printf(dword format; int64 v, w): dword;"
  else
    decls="  function printq = printf(dword format; int64 v, w): dword;
  function printf(dword format, a, b): dword;"
  fi
  cat >alias.tav <<TAV
program pe32_cui 'alias';
imports('msvcrt.dll') {
$decls
}
imports('kernel32.dll') { procedure ExitProcess(dword code); }
mov ebx, esp;
printf('%d|%d ', 5, 6);
add esp, 12;
printq('%I64d|%I64d', 7, 8);
add esp, 20;
cmp ebx, esp;
jne bad;
ExitProcess(77);
bad: ExitProcess(1);
TAV
  if build alias; then
    runexe alias
    [ "$rc" = 77 ] || fail "alias ($order): exit code $rc, expected 77"
    [ "$(cat alias.out)" = "5|6 7|8" ] || fail "alias ($order): output '$(cat alias.out)', expected '5|6 7|8'"
  fi
done

# return in the main code with values still pushed: they are released
# before the pops of uses, so EBX comes back and ret finds its return
# address. The main code is called here as a procedure, to see EBX and ESP
# after it; a second call leaves through the end of a loop body.
cat >mainret.tav <<'TAV'
program pe32_cui 'mainret';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
entry procedure start() {
  mov ebx, 0x1234;
  mov esi, esp;
  mov edi, 0;
  call rtlmain;
  cmp eax, 7; jne bad;
  cmp ebx, 0x1234; jne bad;
  cmp esi, esp; jne bad;
  mov edi, 1;
  call rtlmain;
  cmp eax, 9; jne bad;
  cmp ebx, 0x1234; jne bad;
  cmp esi, esp; jne bad;
  ExitProcess(77);
bad:
  ExitProcess(1);
}
uses ebx;
mov ebx, 0x5678;
push 5;
mov eax, 7;
cmp edi, 0;
jne looping;
return;
looping:
mov ecx, 3;
while (ecx != 0) {
  push ecx;
  if (ecx == 2) { mov eax, 9; return; }
  pop ecx;
  dec ecx;
}
mov eax, 11;
TAV
if build mainret; then
  runexe mainret
  [ "$rc" = 77 ] || fail "mainret: exit code $rc, expected 77"
fi

passed "all passed"
