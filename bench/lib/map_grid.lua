-- The grid the route benches use on a map: grid size 32, eight directions,
-- seeded on the ground below the deathmatch spawn points, generated, with
-- the Euclidean estimate.
return function()
  local grid = nav.Create(32)
  grid:SetDiagonal(true)
  for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
    local p = spawn:GetPos()
    local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
    if tr.Hit and not tr.StartSolid then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
  end
  grid:FullGeneration()
  grid:SetHeuristic(nav.HEURISTIC_EUCLIDEAN)
  return grid
end
