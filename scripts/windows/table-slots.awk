# Turns clang's -fdump-vtable-layouts output, MSVC's or Itanium's, into one line per slot:
#   <class> <base subobject> <slot> <operation>
# with the slot counted from the table's address, the destructor's slot named "destructor"
# (MSVC's scalar deleting destructor, or the slot a MinGW build declares in its place) and the
# class names that qualify an operation left out, so that the two dumps compare line by line.

function operation(text) {
  sub(/^ +[0-9]+ \| /, "", text)
  sub(/ \[pure\]$/, "", text)
  if (text ~ /::~[A-Za-z0-9_]+\(\) \[scalar deleting\]$/ || text ~ /scalarDeletingDestructor\(unsigned int\)$/)
    return "destructor"
  gsub(/[A-Za-z0-9_]+::/, "", text)
  return text
}

# MSVC: a table per table pointer, named by the base it belongs to.
/^VFTable for '/ {
  split($0, q, "'")
  cls = (q[4] != "") ? q[4] : q[2]
  base = q[2]
  mode = "msvc"; slot = -1; next
}
/^VFTable indices|^VTable indices|^Vtable for '/ {
  mode = ""
  if ($0 ~ /^Vtable for '/) { split($0, q, "'"); cls = q[2]; mode = "itanium"; base = "" }
  next
}
/^ *$/ { if (mode != "itanium") mode = ""; next }

mode == "msvc" && /^ +[0-9]+ \| / {
  if ($0 ~ /RTTI$/) next
  print cls, base, ++slot, operation($0)
  next
}

# Itanium: one table with a section per base subobject; a section starts after the RTTI entry
# and is named by its last (most basic) "vtable address" line.
mode == "itanium" && /-- \(.*, [0-9]+\) vtable address --/ {
  line = $0; sub(/^ *-- \(/, "", line); sub(/, [0-9]+\) vtable address --$/, "", line)
  base = line; slot = -1; next
}
mode == "itanium" && /^ +[0-9]+ \| / {
  if ($0 ~ /offset_to_top|RTTI$|vcall_offset|vbase_offset/) next
  print cls, base, ++slot, operation($0)
}
