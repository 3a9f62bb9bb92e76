-- Empty frame: the window is cleared and presented, nothing is drawn.
return { load = function() end, draw = function() end }
