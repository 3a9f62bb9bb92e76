-- The window of every LÖVE twin: 800 x 600, no vsync, the run's multisampling;
-- a headless run (the null device's peer) has no window and no graphics.
-- bench_conf.lua is written by bench/love/run.py.
local bench = require("bench_conf")

function love.conf(t)
  t.window.title = "bench"
  t.window.width = 800
  t.window.height = 600
  t.window.resizable = false
  t.window.vsync = 0
  t.window.msaa = bench.msaa
  if bench.headless then
    t.window = false
    t.modules.window = false
    t.modules.graphics = false
  end
end
