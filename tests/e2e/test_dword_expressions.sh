#!/usr/bin/env bash
# Compile-time arithmetic on numbers at the dword edges, on both sides of
# every operator, against the same arithmetic worked out by python3: the
# values "#echo" prints, the immediates of "mov eax" on the variables and
# constants as objdump reads them from the image, and the faults that end
# the build. A number from 0x80000000 to 0xFFFFFFFF is the unsigned dword it
# spells wherever it stands; a number written negative stays negative.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need python3
need objdump
# A standard include beside the projects comes first: these builds hold
# nothing but their own lines.
: >tavik.tav

# The cases and their values. Left operands of the value family are
# bracketed when negative: a leading sign applies to the whole first term.
python3 - <<'PY' || fail "the cases could not be generated"
import json
from fractions import Fraction

M32, M64 = (1 << 32) - 1, (1 << 64) - 1
EDGES = [0, 1, 0x7FFFFFFF, 0x80000000, 0xEDB88320, 0xFFFFFFFF, 0x100000001, -1, -0x80000000]
VALUE_OPS = ["+", "-", "*", "/", "and", "mod", "shl", "shr", "or", "xor"]
INT_OPS = ["and", "shl", "shr", "mod", "/", "*"]


class Fault(Exception):
    pass


def s64(u):
    u &= M64
    return u - (1 << 64) if u >> 63 else u


def rounded(v):
    r = round(Fraction(v))  # to nearest, ties to even
    if not -(1 << 63) <= r < (1 << 63):
        raise Fault("EInvalidOp: Invalid floating point operation")
    return r


def dword(v):
    # the low 32 bits, signed when the exact value is negative
    low = v & M32
    return low - (1 << 32) if v < 0 and low >> 31 else low


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def trunc_mod(a, b):
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def int_op(op, a, b):
    if op == "and":
        return dword(a & b)
    if op == "shl":
        return dword(a << (b & 31))
    if op == "shr":
        n = b & 31
        return a if n == 0 else (a & M32) >> n
    if op == "*":
        return dword(a * b)
    if b == 0:
        raise Fault("EDivByZero: Division by zero")
    return dword(trunc_div(a, b) if op == "/" else trunc_mod(a, b))


def value_op(op, left, b):
    """left: exact value; b: the right operand as written (a number)."""
    if op in ("+", "-", "*", "/"):
        r = Fraction(b)
        if op == "+":
            return left + r
        if op == "-":
            return left - r
        if op == "*":
            return left * r
        if r == 0:
            raise Fault("EInvalidOp: Invalid floating point operation" if left == 0
                        else "EZeroDivide: Floating point division by zero")
        return left / r
    l = rounded(left)
    if op in ("or", "xor"):
        # b is the whole right term of the integer family here
        return Fraction(l | b if op == "or" else l ^ b)
    r = dword(b)
    if op == "and":
        return Fraction(l & r)
    if op == "mod":
        if r == 0:
            raise Fault("EDivByZero: Division by zero")
        return Fraction(0 if r == -1 else trunc_mod(l, r))
    n = r & 0xFF
    if n >= 64:
        return Fraction(0)
    u = l & M64
    return Fraction(s64(u << n if op == "shl" else u >> n))


def num(a):
    # large numbers in hex, as they are written; a minus takes decimal digits
    return "0x%X" % a if a >= 0x10000 else "%d" % a


def first(a):
    return "(%s)" % num(a) if a < 0 else num(a)


cases = []  # (text, value or fault)
for a in EDGES:
    for b in EDGES:
        bases = []
        for op in VALUE_OPS:
            text = "%s %s %s" % (first(a), op, num(b))
            try:
                right = dword(b) if op in ("or", "xor") else b
                bases.append((text, value_op(op, Fraction(a), right)))
            except Fault as f:
                bases.append((text, f))
        # the integer family: the right term of or and xor
        for left, outer in ((0, "or"), (0xFFFFFFFF, "xor")):
            for op in INT_OPS:
                text = "%s %s %s %s %s" % (num(left), outer, num(a), op, num(b))
                try:
                    bases.append((text, value_op(outer, Fraction(left), int_op(op, dword(a), dword(b)))))
                except Fault as f:
                    bases.append((text, f))
        for text, v in bases:
            cases.append((text, v, True))
            # the value passed on: to the value family, to its 64-bit shift
            # and to the integer family
            for fmt, fn in (("(%s) / 2", lambda x: x / 2),
                            ("(%s) shr 1", lambda x: Fraction(s64((rounded(x) & M64) >> 1))),
                            ("0 or (%s) shr 1", lambda x: Fraction(int_op("shr", dword(rounded(x)), 1)))):
                if isinstance(v, Fault):
                    cases.append((fmt % text, v, False))
                    continue
                try:
                    cases.append((fmt % text, fn(v), False))
                except Fault as f:
                    cases.append((fmt % text, f, False))

values, image = ["program pe32_cui 'values';"], ["program pe32_cui 'image';"]
echo, imm, faults = [], [], []
for i, (text, v, bare) in enumerate(cases):
    if isinstance(v, Fault):
        faults.append((text, str(v)))
        continue
    try:
        r = rounded(v)
    except Fault as f:
        faults.append((text, str(f)))
        continue
    values.append("#v%d = %s;" % (i, text))
    values.append("#echo $v%d" % i)
    echo.append((text, str(r)))
    if -(1 << 31) <= r <= M32:
        image.append("#v%d = %s;" % (i, text))
        image.append("mov eax, $v%d;" % i)
        imm.append((text, r & M32))
        if bare:
            image.append("const K%d = %s;" % (i, text))
            image.append("mov eax, K%d;" % i)
            imm.append(("const " + text, r & M32))
open("values.tav", "w").write("\n".join(values) + "\n")
open("image.tav", "w").write("\n".join(image) + "\n")
json.dump({"echo": echo, "imm": imm}, open("expected.json", "w"))
with open("faults.txt", "w") as f:
    for text, msg in faults:
        f.write("%s|%s\n" % (text, msg))
print("%d values, %d immediates, %d faults" % (len(echo), len(imm), len(faults)))
PY

# compile NAME: NAME.tav to NAME.exe; a failed build shows where it stopped.
compile() {
  "$tavik" "$1.tav" -nopause </dev/null >"$1.log" 2>&1
  local rc=$?
  [ $rc = 0 ] && [ -s "$1.exe" ] && return 0
  fail "$1: tavik exit code $rc"
  tail -n 4 "$1.log"
  return 1
}

# Every value in one build, as #echo prints it (those before a fault that
# ended the build, too).
compile values
python3 - <<'PY' || fail "values: differ from python's"
import json, re, sys
want = json.load(open("expected.json"))["echo"]
got = [l for l in open("values.log").read().splitlines() if re.fullmatch(r"-?\d+", l)]
bad = [(t, g, w) for (t, w), g in zip(want, got) if g != w]
for t, g, w in bad[:30]:
    print("#x = %s; echoed %s, python %s" % (t, g, w))
if len(got) != len(want):
    print("echoed %d values, expected %d" % (len(got), len(want)))
sys.exit(1 if bad or len(got) != len(want) else 0)
PY

# The values that are dwords as immediates of mov eax, from the variables
# and from constants.
if compile image; then
  objdump -d -M intel image.exe >image.d || fail "image: objdump -d failed"
  python3 - <<'PY' || fail "image: immediates differ from python's"
import json, re, sys
want = json.load(open("expected.json"))["imm"]
got = [int(m, 16) for m in re.findall(r"\bmov\s+eax,0x([0-9a-f]+)\s*$", open("image.d").read(), re.M)]
bad = [(t, g, w) for (t, w), g in zip(want, got) if g != w]
for t, g, w in bad[:30]:
    print("mov eax of %s: 0x%x, python 0x%x" % (t, g, w))
if len(got) != len(want):
    print("%d mov eax in the image, expected %d" % (len(got), len(want)))
sys.exit(1 if bad or len(got) != len(want) else 0)
PY
fi

# Each fault ends its build with the exception's name and text at its
# position, as a variable and as a constant, and writes no image.
n=0
while IFS='|' read -r expr msg; do
  n=$((n + 1))
  if ((n % 2)); then line="#x = $expr;"; else line="const X = $expr;"; fi
  printf "program pe32_cui 'x';\n%s\n" "$line" >"f$n.tav"
  "$tavik" "f$n.tav" -nopause </dev/null >"f$n.log" 2>&1
  rc=$?
  [ "$rc" = 1 ] || fail "$line: exit code $rc, expected 1"
  grep -qE "^\[2,[0-9]+\]: $msg in \[f$n\.tav\]$" "f$n.log" || { fail "$line: no '$msg' on line 2"; cat "f$n.log"; }
  [ -e "f$n.exe" ] && fail "$line: an image was written"
done <faults.txt
[ "$n" -gt 0 ] || fail "no fault cases"

# A product past the signed 64-bit range ends the build where it stands.
cat >big.tav <<'TAV'
program pe32_cui 'x';
nop;
const X = 0x7FFFFFFF * 0x7FFFFFFF * 0x7FFFFFFF;
mov eax, X;
TAV
refused big "[3,47]: EInvalidOp: Invalid floating point operation in [big.tav]" exe

# A value past the dword is kept whole and refused by an instruction that
# needs a dword.
printf "program pe32_cui 'x';\n#w = 0xFFFFFFFF + 1;\nmov eax, \$w;\n" >wide.tav
refused wide "[3,12]: [9999] Value 4294967296 out of range -2147483648..4294967295 in [wide.tav]" exe

# A CRC-32 table worked out while compiling, with the polynomial on the
# right of xor, then on its left; and #if reading the results as numbers.
cat >crc.tav <<'TAV'
program pe32_cui 'crc';
#c = 0 xor 0xEDB88320;
#d = $c shr 1;
mov eax, $d;
#if $c == 0xEDB88320: #echo same #else #echo other #end
#if $c < 0x100000000: #echo dword #else #echo wider #end
#if $d > 0x7FFFFFFF: #echo high #else #echo low #end
#n = 0;
#repeat 256:
  #c = $n;
  #repeat 8:
    #b = $c and 1;
    #if $b == 1:
      #c = ($c shr 1) xor 0xEDB88320;
    #else
      #c = $c shr 1;
    #end
  #end
  mov eax, $c;
  #c = $n;
  #repeat 8:
    #b = $c and 1;
    #if $b == 1:
      #c = 0xEDB88320 xor ($c shr 1);
    #else
      #c = $c shr 1;
    #end
  #end
  mov eax, $c;
  #n = $n + 1;
#end
TAV
if compile crc; then
  [ "$(grep -xE 'same|other|dword|wider|high|low' crc.log | tr '\n' ' ')" = "same dword low " ] ||
    fail "crc: #if read '$(grep -xE 'same|other|dword|wider|high|low' crc.log | tr '\n' ' ')'"
  objdump -d -M intel crc.exe >crc.d || fail "crc: objdump -d failed"
  python3 - <<'PY' || fail "crc: the table differs from python's"
import re, sys
def entry(n):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    return c
want = [0xEDB88320 >> 1] + [entry(n) for n in range(256) for _ in range(2)]
got = [int(m, 16) for m in re.findall(r"\bmov\s+eax,0x([0-9a-f]+)\s*$", open("crc.d").read(), re.M)]
if got != want:
    print("crc: %d immediates, expected %d" % (len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print("  #%d: 0x%x, python 0x%x" % (i, g, w))
            break
    sys.exit(1)
PY
fi

passed "dword expression checks passed"
