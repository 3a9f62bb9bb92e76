var f = Fn.new {|a, b| a && b || !a }
f.call(1, 2).map { |x| x }
"""
  raw
"""
0xff 1e3 1.5 -3 ~4
