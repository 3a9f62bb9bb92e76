-- A constraint-solver-style object workload: chains of variables linked by
-- equality constraints, planned and re-executed.
local Variable = {}
Variable.__index = Variable
function Variable.new(name, value)
  return setmetatable({name = name, value = value, constraints = {}, determinedBy = nil, mark = 0}, Variable)
end
function Variable:addConstraint(c) self.constraints[#self.constraints + 1] = c end
local Equality = {}
Equality.__index = Equality
function Equality.new(from, to)
  local c = setmetatable({from = from, to = to}, Equality)
  from:addConstraint(c)
  to:addConstraint(c)
  return c
end
function Equality:execute() self.to.value = self.from.value end
local Planner = {}
Planner.__index = Planner
function Planner.new() return setmetatable({mark = 0}, Planner) end
function Planner:plan(source)
  self.mark = self.mark + 1
  local plan = {}
  local todo = {source}
  while #todo > 0 do
    local v = table.remove(todo)
    if v.mark ~= self.mark then
      v.mark = self.mark
      for _, c in ipairs(v.constraints) do
        if c.from == v then
          plan[#plan + 1] = c
          todo[#todo + 1] = c.to
        end
      end
    end
  end
  return plan
end
local chain = {}
for i = 0, 200 do chain[#chain + 1] = Variable.new("v" .. i, 0) end
for i = 1, 200 do Equality.new(chain[i], chain[i + 1]) end
local planner = Planner.new()
local total = 0
for round = 1, 300 do
  chain[1].value = round
  local plan = planner:plan(chain[1])
  for _, c in ipairs(plan) do c:execute() end
  total = total + chain[201].value
end
print(total)
