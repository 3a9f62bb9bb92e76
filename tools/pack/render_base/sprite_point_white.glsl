// Point sprites whose colours are all white: the colour is not passed on.
#define SPRITE_POINT_WHITE 1
