// "genfens N seed S book <None|file>": prints N varied, playable, roughly balanced positions as
// "info string genfens <FEN>" lines, the same for the same seed (opening books for distributed testing).
#pragma once

// args: the text after the command word. Tokens after the recognised ones (a trailing "quit") are ignored.
void genfens(const char* args);
