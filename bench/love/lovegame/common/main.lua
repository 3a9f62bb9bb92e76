-- The frame of every LÖVE twin, the same as the vexa programs' main.wren:
-- warm-up frames, then frames timed from one update to the update after the
-- last timed frame; frames = 0 is a start-up run that quits as the second
-- frame begins. Lines starting with "BENCH " are read by bench/love/run.py.
local bench = require("bench_conf")
local picture = require("picture")

local tick = 0
local start = 0

local function say(line)
  io.stdout:write("BENCH " .. line .. "\n")
  io.stdout:flush()
end

function love.load()
  if love.window then
    -- What the window got, beside vexa's log of what it asked for.
    local _, _, flags = love.window.getMode()
    say(string.format("window msaa %d vsync %d", flags.msaa, flags.vsync))
  end
  if love.graphics then picture.load() end
end

function love.update(dt)
  tick = tick + 1
  if bench.frames == 0 then
    if tick == 2 then
      say("first_frame")
      say("quit")
      love.event.quit()
    end
  elseif tick == bench.warmup + 1 then
    start = love.timer.getTime()
    say("measuring")
  elseif tick == bench.warmup + bench.frames + 1 then
    local ms = (love.timer.getTime() - start) * 1000 / bench.frames
    say(string.format("frames %d ms_per_frame %.6f", bench.frames, ms))
    say("quit")
    love.event.quit()
  end
end

function love.draw()
  picture.draw()
end
