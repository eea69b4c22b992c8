-- file.* works under --data, is binary-safe, and refuses names that leave it.
local check = require("lib.check")
local bytes = "a\0b\255c"
check.eq(file.Write("sub/dir/x.bin", bytes), true, "write")
check.eq(file.Read("sub/dir/x.bin"), bytes, "read back")
check.eq(file.Exists("sub/dir/x.bin"), true, "exists")
for _, name in ipairs({ "/etc/passwd", "../x", "a/../../x", "a//b", "a\\..\\b", "" }) do
  check.eq(file.Write(name, "x"), false, "write " .. name)
  check.eq(file.Read(name), nil, "read " .. name)
end
check.eq(file.Delete("sub/dir/x.bin"), true, "delete")
check.eq(file.Exists("sub/dir/x.bin"), false, "gone")
check.eq(file.Read("missing"), nil, "missing file")
check.eq(io, nil, "io closed")
check.eq(os.execute, nil, "os.execute closed")
host.Quit(0)
