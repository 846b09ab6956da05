#!/usr/bin/env bash
# The size of an operand, the kind of a register and the movement of the
# stack pointer, each decided by one rule: programs that build run under
# wine or boot under qemu and check what they computed (both halves of a
# value, the saved registers and ESP after a call); the forms no
# instruction has are refused where they stand.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# 32-bit code under wine: exit code 77 when every check holds, else the
# number of the first one that failed.
cat >rule32.tav <<'TAV'
program pe32_cui 'rule32';
imports('kernel32.dll') { procedure ExitProcess(dword code); }
block Three { word a; byte b; }
qword acc;
word gw;
byte gb;

// A 3-byte local is moved, pushed and popped whole, its members are
// reached; the frame pointer saved above it stays.
function trio(dword x) {
  Three t;
  Three u;
  mov t.a, 0x1234;
  mov t.b, 0x56;
  push t;
  pop u;
  push u;
  pop eax;
  add eax, x;
}

// Without the frame, "esp -= 4;" moves the stack pointer as "sub esp, 4"
// does: the parameter is read from where it is.
#set frame 0;
function byOperator(dword a) {
  esp -= 4;
  mov eax, a;
  esp += 4;
}
// pushfq is a push of one word: the parameter after it is where it is.
function afterFlags(dword a) {
  pushfq;
  mov eax, a;
  popfq;
}
#set frame 1;

// "uses cx" keeps ECX whole, as it was pushed.
procedure keepCx() { uses cx; mov ecx, 0x11112222; }

// A double parameter filled from memory without a size takes both dwords.
function low(double v) { mov eax, @v; mov eax, [eax]; }
function high(double v) { mov eax, @v; mov eax, [eax + 4]; }

mov ebx, esp;
mov esi, 0x5151;
mov edi, 0x7171;
trio(0x100);
cmp eax, 0x561334; jne f1;
cmp ebx, esp; jne f1;
cmp esi, 0x5151; jne f1;
cmp edi, 0x7171; jne f1;

byOperator(41);
cmp eax, 41; jne f3;
cmp ebx, esp; jne f3;
afterFlags(43);
cmp eax, 43; jne f3;
cmp ebx, esp; jne f3;

// pop cx in 32-bit code takes one whole slot and keeps ECX's high half;
// push cx pushes ECX whole.
mov ecx, 0xAABBCCDD;
push 0x12345678;
pop cx;
cmp ecx, 0xAABB5678; jne f4;
cmp ebx, esp; jne f4;
push cx;
pop eax;
cmp eax, 0xAABB5678; jne f4;
cmp ebx, esp; jne f4;
keepCx();
cmp ecx, 0xAABB5678; jne f4;
cmp ebx, esp; jne f4;

// A global meets a register of its own size.
mov ax, 0x2345;
mov gw, ax;
mov al, 0x67;
mov gb, al;
mov cx, gw;
cmp cx, 0x2345; jne f6;
mov dl, gb;
cmp dl, 0x67; jne f6;

mov esi, @acc;
mov dword [esi], 0x55667788;
mov dword [esi + 4], 0x11223344;
low([esi]);
cmp eax, 0x55667788; jne f7;
cmp ebx, esp; jne f7;
high([esi]);
cmp eax, 0x11223344; jne f7;
cmp ebx, esp; jne f7;

ExitProcess(77);
f1: ExitProcess(1);
f3: ExitProcess(3);
f4: ExitProcess(4);
f6: ExitProcess(6);
f7: ExitProcess(7);
TAV
if use_wine && build rule32; then
  runexe rule32
  [ "$rc" = 77 ] || fail "rule32: exit code $rc, expected 77 (check $rc failed)"
fi

# Each form below names a size, a register or a displacement that no
# instruction has: refused at its position, no image written.
refusal() {  # NAME "LINES" "MESSAGE" COLUMN: LINES are line 3 on
  printf "program pe32_cui '%s';\nblock Three { word a; byte b; }\n%s\n" "$1" "$2" >"$1.tav"
  refused "$1" "$4: $3 in [$1.tav]" exe
}
three="procedure p() {
  Three t;"
refusal shl3 "$three
  shl t, 1; }" "[9999] No form of this instruction for an operand of 3 bytes!" "[5,11]"
refusal not3 "$three
  not t; }" "[9999] No form of this instruction for an operand of 3 bytes!" "[5,8]"
refusal neg3 "$three
  neg t; }" "[9999] No form of this instruction for an operand of 3 bytes!" "[5,8]"
refusal mul3 "$three
  mul t; }" "[9999] No form of this instruction for an operand of 3 bytes!" "[5,8]"
refusal inc3 "$three
  inc t; }" "[9999] No form of this instruction for an operand of 3 bytes!" "[5,8]"
refusal add3 "$three
  t += 1; }" "[65158] No form of this instruction for an operand of 3 bytes!" "[5,9]"
refusal mov3 "$three
  t = 5; }" "[65158] No form of this instruction for an operand of 3 bytes!" "[5,8]"
refusal cmp3 "$three
  if (t == 5) { nop; } }" "[124412] No form of this instruction for an operand of 3 bytes!" "[5,13]"
refusal fldmm "fld mm1;" "[9999] Operand 1 is invalid" "[3,8]"
refusal paddst "paddb st1, st2;" "[9999] Invalid operand(s)" "[3,15]"
refusal movqst "movq mm0, st1;" "[9999] Instruction usage is not supported!" "[3,14]"
refusal gwide "word gw;
mov gw, eax;" "[9999] Operand size mismatch!" "[4,12]"
refusal gwop "word gw;
gw = eax;" "[65158] Operand size mismatch!" "[4,9]"
refusal gbyte "byte gb;
mov gb, eax;" "[9999] Operand size mismatch!" "[4,12]"
refusal galgd "dword gd;
mov al, gd;" "[9999] Operand size mismatch!" "[4,11]"
refusal gaxgd "dword gd;
mov ax, gd;" "[9999] Operand size mismatch!" "[4,11]"
refusal geaxgq "qword gq;
mov eax, gq;" "[9999] Operand size mismatch!" "[4,12]"
refusal gindex "qword gq;
mov gq[0], eax;" "[9999] Operand size mismatch!" "[4,15]"
refusal lwide "procedure p() {
  word lw;
  mov lw, eax; }" "[9999] Operand size mismatch!" "[5,14]"
refusal disp32 "mov eax, [ebx + 4294967297];" \
  "[2497] Displacement 4294967297 out of range -2147483648..4294967295" "[3,28]"
refusal disp32s "mov eax, [ebx*8 + 4294967296];" \
  "[2497] Displacement 4294967296 out of range -2147483648..4294967295" "[3,30]"
refusal popsp "pop sp;" "[9999] Operand 1 is invalid" "[3,7]"

# 16-bit code: memory without a size is a word, in every family. The
# machine code says so, and the booted program prints "y" when each
# instruction changed the word at [bx] alone.
cat >rule16.tav <<'TAV'
program raw_image 'rule16';
jmp 0:start;
byte before = 0x11;
word cell = 0;
byte after = 0x22;
byte verdict = 0x6E;
start:
cli;
xor ax, ax;
mov ds, ax;
mov ss, ax;
mov sp, 0x7C00;
sti;
mov bx, @cell;
mov [bx], 0x00FF;
not [bx];
cmp word [bx], 0xFF00; jne out;
inc [bx];
cmp word [bx], 0xFF01; jne out;
test [bx], 0x0100; jz out;
shl [bx], 1;
cmp word [bx], 0xFE02; jne out;
mov [bx], 3;
mov ax, 5;
imul [bx];
cmp ax, 15; jne out;
cmp dx, 0; jne out;
push [bx];
pop cx;
cmp cx, 3; jne out;
cmp before, 0x11; jne out;
cmp after, 0x22; jne out;
mov verdict, 0x79;
out:
mov al, verdict; mov ah, 1; xor dx, dx; int 0x14;
mov ax, 0x5301; xor bx, bx; int 0x15;
mov ax, 0x5307; mov bx, 1; mov cx, 3; int 0x15;
halt: hlt; jmp halt;
TAV
if build rule16 img; then
  if have objdump; then
    objdump -D -b binary -m i8086 -M intel rule16.img >rule16.lst
    for form in 'not    WORD PTR \[bx\]' 'inc    WORD PTR \[bx\]' 'test   WORD PTR \[bx\],0x100' \
      'shl    WORD PTR \[bx\],1' 'imul   WORD PTR \[bx\]' 'mov    WORD PTR \[bx\],0x3' 'push   WORD PTR \[bx\]'; do
      grep -q "$form" rule16.lst || fail "rule16: no '$form'"
    done
    grep -q 'DWORD PTR \[bx\]' rule16.lst && fail "rule16: a dword at [bx]"
  fi
  if have qemu-system-i386; then
    boot rule16
    [ "$(cat rule16.serial)" = y ] || fail "rule16: serial output '$(cat rule16.serial)', expected y"
  fi
fi

# 16-bit refusals: an x87 row without a word form needs a size, and a
# displacement a 16-bit address cannot hold.
printf "program raw_image 'fld16';\n#set bits 16;\nfld [bx];\n" >fld16.tav
refused fld16 "[3,9]: [9999] Operand size not given! in [fld16.tav]"
printf "program raw_image 'disp16';\n#set bits 16;\nmov ax, [bx + 65536];\n" >disp16.tav
refused disp16 "[3,21]: [9999] Displacement 65536 out of range -32768..65535 in [disp16.tav]"

passed
