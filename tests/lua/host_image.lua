-- image.*: drawing clips to the picture, a saved PNG reads back pixel for
-- pixel, and names that leave the data folder are refused.
-- args: --data @DATA@
local check = require("lib.check")

local img = image.New(40, 20, 0x102030)
local w, h = img:GetSize()
check.eq(w * 1000 + h, 40020, "size")
check.eq(img:GetPixel(0, 0), 0x102030, "background")
check.eq(img:GetPixel(40, 0), nil, "outside is nil")
img:SetPixel(3.7, 4.2, 0xff0000)
check.eq(img:GetPixel(3, 4), 0xff0000, "coordinates are floored")
img:Line(0, 10, 39, 10, 0x00ff00)
for x = 0, 39 do check.eq(img:GetPixel(x, 10), 0x00ff00, "line pixel " .. x) end
img:Line(0, 0, 9, 9, 0x0000ff, 3)
check.eq(img:GetPixel(5, 5), 0x0000ff, "diagonal")
check.eq(img:GetPixel(6, 5), 0x0000ff, "wide line")
img:FillRect(-5, 15, 10, 100, 0xffffff)    -- clipped at the edges
check.eq(img:GetPixel(4, 19), 0xffffff, "rectangle inside")
check.eq(img:GetPixel(5, 19), 0x102030, "rectangle stops at x + w")
img:Point(30, 3, 0xabcdef, 3)
check.eq(img:GetPixel(29, 2), 0xabcdef, "point corner")
check.eq(img:GetPixel(28, 2), 0x102030, "point size")
check.eq(img:Text(10, 12, "Ab", 0xffff00), 12, "text advance")
local lit = 0
for y = 12, 18 do for x = 10, 21 do if img:GetPixel(x, y) == 0xffff00 then lit = lit + 1 end end end
check.truthy(lit > 10, "text drawn")
img:Line(-1e9, -1e9, 1e9, 1e9, 0)          -- far outside: clipped, returns

local path = img:Save("pictures/test.png")
check.truthy(path and path:find("pictures/test.png", 1, true), "Save returns the path")
check.truthy(file.Exists("pictures/test.png"), "written under --data")
local back = assert(image.Load("pictures/test.png"))
local bw, bh = back:GetSize()
check.eq(bw * 1000 + bh, 40020, "size read back")
for y = 0, 19 do
  for x = 0, 39 do check.eq(back:GetPixel(x, y), img:GetPixel(x, y), "pixel " .. x .. "," .. y) end
end

local saved, why = img:Save("../escape.png")
check.eq(saved, nil, "leaving the data folder is refused")
check.truthy(why, "with a message")
check.eq(img:Save("/tmp/escape.png"), nil, "absolute names are refused")
check.eq(image.Load("missing.png"), nil, "a missing file loads nil")
file.Write("bad.png", "not a picture")
check.eq(image.Load("bad.png"), nil, "a damaged file loads nil")
check.raises(function() image.New(0, 10) end, "width", "zero width")
check.raises(function() image.New(10, 5000) end, "height", "too high")
check.raises(function() img.GetSize(Vector()) end, "Image", "self checked")
print("image ok")
host.Quit(0)
