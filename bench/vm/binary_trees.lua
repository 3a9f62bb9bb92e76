local function new(depth)
  if depth > 0 then
    return {left = new(depth - 1), right = new(depth - 1)}
  end
  return {}
end
local function check(tree)
  if tree.left == nil then return 1 end
  return 1 + check(tree.left) + check(tree.right)
end
local minDepth = 4
local maxDepth = 12
local stretchDepth = maxDepth + 1
print(string.format("stretch tree of depth %d check: %d", stretchDepth, check(new(stretchDepth))))
local longLived = new(maxDepth)
local iterations = 1
for d = 0, maxDepth - 1 do iterations = iterations * 2 end
local depth = minDepth
while depth < stretchDepth do
  local c = 0
  for i = 1, iterations do c = c + check(new(depth)) end
  print(string.format("%d trees of depth %d check: %d", iterations, depth, c))
  iterations = iterations // 4
  depth = depth + 2
end
print(string.format("long lived tree of depth %d check: %d", maxDepth, check(longLived)))
