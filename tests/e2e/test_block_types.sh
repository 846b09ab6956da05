#!/usr/bin/env bash
# Block types and the lists that fill them, through the whole program: nested
# blocks and arrays of them, a chain of 30000 blocks each holding the one
# before, a large block filled by one value; read back by the programs under
# wine and from the images with pefile. A block that contains itself, and
# initial values past their limit, are refused with their positions.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# ---- refusals: each its exact positioned line, and no image ----
# A block that holds itself had no end to its members: the list that filled
# it ran out of stack.
while IFS='|' read -r name block line; do
  printf "program pe32_cui '%s';\n%s\nItem one = [0, 2];\n" "$name" "$block" >"$name.tav"
  refused "$name" "$line" exe
done <<'CASES'
self|block Item { dword id; Item it; }|[2,28]: [60010] Block "Item" cannot contain itself in [self.tav]
selfarray|block Item { dword id; Item it[2]; }|[2,28]: [60010] Block "Item" cannot contain itself in [selfarray.tav]
selfnone|block Item { Item it[0]; dword id; }|[2,18]: [60010] Block "Item" cannot contain itself in [selfnone.tav]
selfunion|block Item { dword id; union { byte b; Item it; } }|[2,44]: [60010] Block "Item" cannot contain itself in [selfunion.tav]
selfcase|block Item { dword id; ITEM it; }|[2,28]: [60010] Block "Item" cannot contain itself in [selfcase.tav]
CASES

# One byte past the limit of an initial value, declared or grown by a list
# (64 pages of 4 MiB fill it exactly; the 65th value is refused).
printf "program pe32_cui 'over';\nbyte b[268435457] = [1];\n" >over.tav
refused over "[2,20]: [5329] Variable b would take 268435457 bytes of initial value, more than the 268435456 allowed in [over.tav]" exe
pages=$(printf "'p', %.0s" $(seq 65))
printf "program pe32_cui 'grow';\nblock Page { byte bytes[4194304]; }\nPage pages[] = [%s];\n" "${pages%, }" >grow.tav
refused grow "[3,340]: [5329] Variable pages would take 272629760 bytes of initial value, more than the 268435456 allowed in [grow.tav]" exe

use_wine || passed

# ---- nested blocks, arrays of them, unions, members that take no value ----
cat >nested.tav <<'TAV'
program pe32_cui 'nested';
imports('kernel32.dll') {
  procedure ExitProcess(dword code);
}
block P { byte x; word y; }
block Q { P ps[2]; byte t; }
block E { }
block H { E empty; P none[0]; union { P pair; dword d; } dword z; }
block Node { dword id; Node* next; }
block Cell { dword v; }
block Big { Cell cells[1048576]; }
Q one = [1, 2, 3, 4, 5];
Q many[] = [1, 2, 3, 4, 5, 6, 7];
H holder = [8, 9, 10];
Node first = [11, 12];
Big large = [13];
dword bad;
entry procedure main() {
  // Each check that fails adds its own bit to the exit code.
  xor eax, eax; mov al, one.ps[1].x; if (eax != 3) { or bad, 1; }
  xor eax, eax; mov ax, one.ps[1].y; if (eax != 4) { or bad, 1; }
  xor eax, eax; mov al, one.t; if (eax != 5) { or bad, 1; }
  mov eax, sizeof many; if (eax != 14) { or bad, 2; }
  xor eax, eax; mov al, many[1].ps[0].x; if (eax != 6) { or bad, 2; }
  xor eax, eax; mov ax, many[1].ps[0].y; if (eax != 7) { or bad, 2; }
  xor eax, eax; mov al, many[1].t; if (eax != 0) { or bad, 2; }
  mov eax, holder.z; if (eax != 10) { or bad, 4; }
  mov eax, holder.d; if (eax != 0x0908) { or bad, 4; }
  mov eax, first.id; if (eax != 11) { or bad, 8; }
  mov eax, first.next; if (eax != 12) { or bad, 8; }
  mov eax, sizeof large; if (eax != 4194304) { or bad, 16; }
  mov eax, large.cells[0].v; if (eax != 13) { or bad, 16; }
  mov eax, large.cells[1048575].v; if (eax != 0) { or bad, 16; }
  ExitProcess(bad);
}
TAV
if build nested; then
  runexe nested
  [ "$rc" = 0 ] || fail "nested: exit code $rc (bits of the failed checks), expected 0"
  # The initialised globals in declaration order at the start of the data:
  # the large block is its one value and zeros, whole in the file.
  pecheck nested.exe <<'PY'
sec = next(s for s in pe.sections if s.Characteristics & 0x40 and s.SizeOfRawData >= 4194304)
d = sec.get_data()
want = (bytes.fromhex('01 0200 03 0400 05') + bytes.fromhex('01 0200 03 0400 05  06 0700 000000 00') +
        bytes(4) + bytes.fromhex('08 0900 00 0a000000') + bytes.fromhex('0b000000 0c000000') +
        bytes.fromhex('0d000000') + bytes(4194300))
assert d[:len(want)] == want, d[:64].hex()
PY
fi

# ---- a chain of 30000 blocks, each holding the one before ----
# The list fills every member, the innermost first; one value more is
# refused at its place.
n=30000
awk -v n=$n 'BEGIN {
  print "program pe32_cui \x27chain\x27;"
  print "imports(\x27kernel32.dll\x27) {\n  procedure ExitProcess(dword code);\n}"
  print "block C0 { dword v0; }"
  for (i = 1; i < n; i++) print "block C" i " { C" i - 1 " inner; dword v" i "; }"
  line = "C" n - 1 " last = [0"
  for (i = 1; i < n; i++) line = line ", " i
  print line "];"
}' >chain.tav
cat >>chain.tav <<'TAV'
dword bad;
entry procedure main() {
  mov eax, sizeof last; if (eax != 120000) { or bad, 1; }
  mov ebx, @last;
  mov eax, [ebx]; if (eax != 0) { or bad, 2; }
  mov eax, [ebx + 4]; if (eax != 1) { or bad, 2; }
  mov eax, [ebx + 60000]; if (eax != 15000) { or bad, 4; }
  mov eax, [ebx + 119996]; if (eax != 29999) { or bad, 8; }
  mov eax, last.v29999; if (eax != 29999) { or bad, 16; }
  mov eax, last.inner.inner.v29997; if (eax != 29997) { or bad, 16; }
  ExitProcess(bad);
}
TAV
if build chain; then
  runexe chain
  [ "$rc" = 0 ] || fail "chain: exit code $rc (bits of the failed checks), expected 0"
  pecheck chain.exe <<'PY'
import struct
sec = next(s for s in pe.sections if s.Characteristics & 0x40 and s.SizeOfRawData >= 120000)
assert sec.get_data()[:120000] == struct.pack('<30000I', *range(30000))
PY
fi
at=$(grep -n '^C29999 last = ' chain.tav | cut -d: -f1)
sed -n "1,${at}p" chain.tav | sed "1 s/chain/more/; \$ s/];\$/, $n];/" >more.tav
# Just past the value that has no member.
col=$(($(tail -n 1 more.tav | wc -c) - 2))
refused more "[$at,$col]: [5327] More values than members of c29999 in last in [more.tav]" exe

passed "block types: all checks passed"
