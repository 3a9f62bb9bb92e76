class Tree {
  construct new(depth) {
    if (depth > 0) {
      _left = Tree.new(depth - 1)
      _right = Tree.new(depth - 1)
    }
  }
  check {
    if (_left == null) return 1
    return 1 + _left.check + _right.check
  }
}
var minDepth = 4
var maxDepth = 12
var stretchDepth = maxDepth + 1
Sys.print("stretch tree of depth %(stretchDepth) check: %(Tree.new(stretchDepth).check)")
var longLivedTree = Tree.new(maxDepth)
var iterations = 1
for (d in 0...maxDepth) iterations = iterations * 2
var depth = minDepth
while (depth < stretchDepth) {
  var check = 0
  for (i in 1..iterations) check = check + Tree.new(depth).check
  Sys.print("%(iterations) trees of depth %(depth) check: %(check)")
  iterations = iterations / 4
  depth = depth + 2
}
Sys.print("long lived tree of depth %(maxDepth) check: %(longLivedTree.check)")
