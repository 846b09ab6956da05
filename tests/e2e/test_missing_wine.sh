#!/usr/bin/env bash
# What the README and the guide say Tavik does not have: each instruction
# they name is refused as an unknown word, and each replacement they give
# builds and computes what the instruction would (run under wine).
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The instructions named as missing, each refused at its own line.
while read -r line; do
  [ -n "$line" ] || continue
  word=${line%% *}
  word=${word%;}
  printf "program pe32_cui 'gone';\n%s\n" "$line" >gone.tav
  col=$(( ${#word} + 1 ))
  refused gone "[2,$col]: [9000] Unexpected ident $word in [gone.tav]" exe
done <<'LINES'
cdq;
cwd;
bswap eax;
shld eax, ebx, 8;
shrd eax, ebx, 8;
loop gone;
jecxz gone;
lahf;
rdtsc;
in al, dx;
out dx, al;
faddp;
fsubp;
fmulp;
fdivp;
fxch;
fstsw ax;
fnstsw ax;
fstcw [ebx];
fldcw [ebx];
fcomi st1;
fucomi st1;
movd eax, xmm0;
movaps xmm0, xmm1;
movups xmm0, [ebx];
movss xmm0, [ebx];
cvtsi2sd xmm0, eax;
LINES

# The replacements of the guide's table, each checked; exit code 77 when
# all hold, else the number of the first that failed.
cat >instead.tav <<'TAV'
program pe32_cui 'instead';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
double two = 2.0;
double three = 3.0;
single half = 0.5;
dword n;
// cdq, cwd
mov eax, -5; mov edx, eax; sar edx, 31;
cmp edx, 0xFFFFFFFF; jne f1;
mov eax, 5; mov edx, eax; sar edx, 31;
cmp edx, 0; jne f1;
mov ax, -5; mov dx, ax; sar dx, 15;
cmp dx, 0xFFFF; jne f1;
// bswap eax
mov eax, 0x11223344; xchg al, ah; rol eax, 16; xchg al, ah;
cmp eax, 0x44332211; jne f2;
// shld eax, ebx, 8 and shrd eax, ebx, 8
mov eax, 0x11223344; mov ebx, 0xAABBCCDD;
shl eax, 8; mov edx, ebx; shr edx, 24; or eax, edx;
cmp eax, 0x223344AA; jne f3;
mov eax, 0x11223344;
shr eax, 8; mov edx, ebx; shl edx, 24; or eax, edx;
cmp eax, 0xDD112233; jne f3;
// loop: five rounds
mov ecx, 5; mov eax, 0;
again: add eax, ecx; dec ecx; jnz again;
cmp eax, 15; jne f4;
// jecxz
mov ecx, 0; test ecx, ecx; jz zero; jmp f4;
zero:
// lahf: the carry in AH's low bit
stc; pushfd; pop edx; mov ah, dl;
test ah, 1; jz f5;
clc; pushfd; pop edx; mov ah, dl;
test ah, 1; jnz f5;
// faddp (and fmulp alike): 2 + 3
fld @two; fld @three; fadd st1, st0; fstp st0;
fistp @n; cmp n, 5; jne f6;
fld @two; fld @three; fmul st1, st0; fstp st0;
fistp @n; cmp n, 6; jne f6;
// fxch through memory: [3, 2] becomes [2, 3]
fld @two; fld @three;
sub esp, 24; fstp real10 [esp]; fstp real10 [esp + 12]; fld real10 [esp]; fld real10 [esp + 12]; add esp, 24;
fistp @n; cmp n, 2; jne f7;
fistp @n; cmp n, 3; jne f7;
// a comparison that sets the flags: comisd
mov esi, @two; movq xmm0, [esi]; mov esi, @three; movq xmm1, [esi];
comisd xmm0, xmm1; jae f8;
comisd xmm1, xmm0; jbe f8;
// movss as a load
mov esi, @half;
xorps xmm2, xmm2; addss xmm2, [esi];
comiss xmm2, [esi]; jne f9;
ExitProcess(77);
f1: ExitProcess(1);
f2: ExitProcess(2);
f3: ExitProcess(3);
f4: ExitProcess(4);
f5: ExitProcess(5);
f6: ExitProcess(6);
f7: ExitProcess(7);
f8: ExitProcess(8);
f9: ExitProcess(9);
TAV
if use_wine && build instead; then
  runexe instead
  [ "$rc" = 77 ] || fail "instead: exit code $rc, expected 77 (replacement $rc failed)"
fi

passed
