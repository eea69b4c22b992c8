-- The fixed cost of a job through the script surface: 1000 requests whose
-- ends are one node, queued at once, until the last is delivered by
-- nav.Poll (wall time, the engine clock); best and worst of five. FindPath
-- beside it: with start and end the same node it searches nothing either.
return function(grid, n)
  local function fixed(queue)
    local best, worst = math.huge, 0
    for _ = 1, 5 do
      local count = 0
      local start = CurTime()
      for _ = 1, 1000 do
        count = count + 1
        queue(function() count = count - 1 end)
      end
      while count > 0 do nav.Poll() end
      best = math.min(best, CurTime() - start)
      worst = math.max(worst, CurTime() - start)
    end
    return best * 1e6 / 1000, worst * 1e6 / 1000
  end
  local routeCost, routeWorst = fixed(function(cb) grid:FindRoute(n, n, nil, cb) end)
  grid:SetStart(n)
  grid:SetEnd(n)
  local pathCost, pathWorst = fixed(function(cb) grid:FindPath(cb) end)
  print(string.format("fixed cost: FindRoute %.2f us (worst %.2f), FindPath %.2f us (worst %.2f) per request (1000 queued at once, wall, best of 5)",
    routeCost, routeWorst, pathCost, pathWorst))
end
