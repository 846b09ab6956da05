#!/usr/bin/env bash
# The mistakes new users make most, and those whose message once named the
# wrong cause: each is refused with a message that names the cause, at its
# position, and writes no image.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# name|source (after the header, lines joined by \n)|the message line
while IFS='|' read -r name body line; do
  [ -n "$name" ] || continue
  ext=exe
  header="program pe32_cui '$name';"
  case $name in
    j16) header="program raw_image '$name';"; ext=img ;;
    builder) header="program pe32_xyz '$name';" ;;
  esac
  printf '%s\n%b\n' "$header" "$body" >"$name.tav"
  refused "$name" "$line in [$name.tav]" "$ext"
done <<'CASES'
gregister|dword total;\nadd eax, total;|[3,15]: [9999] A global variable meets a register only in mov, push and pop: load it into a register first
gdest|dword total;\nadd total, eax;|[3,15]: [9999] A global variable meets a register only in mov, push and pop: load it into a register first
gx87|single scale;\nfimul scale;|[3,12]: [9999] An x87 instruction takes a global variable by its address: write @ before its name
gmovsx|dword total;\nmovsx eax, total;|[3,17]: [9999] A global variable meets a register only in mov, push and pop: load it into a register first
gshift|dword total;\nshl total, 1;|[3,13]: [9999] A global variable is an operand only of mov, push, pop, inc, dec, and of add, adc, sub, sbb, and, or, xor and cmp with a number: load it into a register first
narrow|mov al, ebx;|[2,12]: [9999] Operand size mismatch!
segment|mov eax, dword fs:[ebx];|[2,18]: [9995] No segment override: memory operands use their default segment
absolute|mov eax, dword [0x1234];|[2,24]: [2498] A memory operand needs a register: there are no absolute addresses ([0x1234]); use a variable, or put the address in a register
j16|jmp edi;|[2,8]: [1111] edi is a 32-bit register, which 16-bit code does not have
address|dword values[4];\nsub eax, @values;|[3,17]: [9999] An address (@name, a string) is an operand of mov and push only: load it into a register first
pointer|procedure* op(dword a);\nmov op, eax;|[3,12]: [9994] op is a procedure pointer: assign it with op = value; and call it with op(...)
argexpr|const N = 3;\nprocedure f(dword a) { nop; }\nf(N - 1);|[4,6]: [1128] An argument is one operand, not an expression (-): work it out in a register first, or make it a constant
hides|enum Ops: dword { ADD = 1, SUBT }\nadd eax, 2;|[3,4]: [3003] add names the constant ADD, declared at [2,26] in [hides.tav], which hides the instruction add
takes|#define SIZE 4;\ndword size;|[3,11]: [100] size names the define size, declared at [2,15] in [takes.tav]: a declaration takes a name of its own (names match without regard to case)
brace|procedure p() {\n  nop;\nprocedure q() { nop; }\nq();|[6,2]: [9904] The source ends inside the procedure p, whose { at [2,16] has no }
ifbrace|if (eax == 1) {\n  nop;\nnop;|[5,2]: [70445] The source ends inside the if, whose { at [2,16] has no }
later|later(1);\nprocedure later(dword a) { nop; }|[2,6]: [9001] later is not declared: a procedure, function or macro is defined before its first call
forward|procedure later(dword a);|[2,26]: [4534] later has no body: a procedure or function is defined, with its body, before its first call (there are no forward declarations)
semicolon|mov eax, 1 mov ebx, 2;|[2,12]: [9997] Expected ; before ident mov
misspelt|mvo eax, 1;|[2,4]: [9000] Unexpected ident mvo
nolabel|jmp nowhere;|[2,12]: [00012] Label nowhere does not exist!
arguments|procedure f(dword a) { nop; }\nf(1, 2);|[3,8]: [6311] Too many parameters
string|push 'abc;\nnop;|[2,7]: [1141] String literal not closed
include|#include 'nothere.tav';|[2,23]: [1448] Included file not found "nothere.tav"
mismatch|byte gb;\nmov gb, eax;|[3,12]: [9999] Operand size mismatch!
builder|nop;|[1,16]: [0002] Unknown application type PE32_XYZ, installed: PE32_GUI, PE32_CUI, PE32_DLL, RAW_IMAGE
CASES

passed "every mistake named at its position"
