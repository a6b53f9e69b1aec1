#!/usr/bin/env python3
"""Builds statdoor.ans, the door's screen template, from statdoor.screen.

The template clears the screen, then draws rows 1-20 left to right: each row
is reached by its own cursor move, blank runs of five or more cells are
skipped with a cursor forward, colours are set only with the complete
sequences in COLOURS, and the bytes are cut into lines of at most 150 bytes
with save-cursor CR LF restore-cursor, so that a cut changes nothing on screen.
Run without arguments to rewrite statdoor.ans; --check only compares.
"""
import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROWS = 20        # rows 1-20 are drawn; 21-25 stay empty for the prompt
COLS = 80
LINE_MAX = 150   # bytes per line, CR LF not counted
ESC = "\x1b"

# (foreground, background) -> the complete SGR sequence that sets it.
COLOURS = {
    (15, 0): ESC + "[0;1m",
    (8, 0): ESC + "[0;1;30m",
    (1, 0): ESC + "[0;34m",
    (9, 0): ESC + "[0;1;34m",
    (3, 0): ESC + "[0;36m",
    (11, 0): ESC + "[0;1;36m",
    (9, 1): ESC + "[0;1;34;44m",
    (1, 1): ESC + "[0;34;44m",
    (15, 1): ESC + "[0;1;44m",
    (15, 7): ESC + "[0;1;47m",
    (1, 7): ESC + "[0;34;47m",
    (8, 7): ESC + "[0;1;30;47m",
}
BLACK_BACK = ESC + "[40m"
SAVE, RESTORE, CRLF = ESC + "[s", ESC + "[u", "\r\n"


def fail(message):
    sys.exit("compose.py: " + message)


def read_layers(path):
    """Returns {layer name: [row text, ...]} with rows 1-20 padded to 80."""
    layers, current = {}, None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        if line.endswith(":") and "|" not in line:
            current = layers.setdefault(line[:-1], {})
            continue
        head, bar, text = line.partition("|")
        if current is None or not bar or not head.isdigit():
            fail(f"{path.name}:{number}: expected 'NN|cells'")
        row = int(head)
        if not 1 <= row <= ROWS or row in current or len(text) > COLS:
            fail(f"{path.name}:{number}: bad row {row} or more than {COLS} cells")
        current[row] = text.ljust(COLS, " ")
    for name in ("glyphs", "fore", "back"):
        if name not in layers:
            fail(f"{path.name}: no '{name}:' layer")
        for row in range(1, ROWS + 1):
            layers[name].setdefault(row, " " * COLS)
    return layers


def read_cells(path):
    """Returns cells[row][col] (1-based): None for a cell left as the clear left
    it, else (CP437 byte, foreground, background)."""
    layers = read_layers(path)
    cells = {}
    for row in range(1, ROWS + 1):
        cells[row] = {}
        for col in range(1, COLS + 1):
            glyph = layers["glyphs"][row][col - 1]
            fore = layers["fore"][row][col - 1]
            back = layers["back"][row][col - 1]
            where = f"row {row} column {col}"
            if fore in " ." and back in " .":
                if glyph != " ":
                    fail(f"{where}: {glyph!r} has no colour")
                cells[row][col] = None
                continue
            try:
                code = glyph.encode("cp437")[0]
                colour = (int(fore, 16), int(back, 16))
            except (UnicodeEncodeError, ValueError):
                fail(f"{where}: bad glyph {glyph!r} or colour {fore!r}/{back!r}")
            if code < 0x20 or code == 0x7F:
                fail(f"{where}: a control byte would act, not show")
            if col == COLS:
                fail(f"{where}: the console would wrap into the next row")
            if colour not in COLOURS:
                fail(f"{where}: colour {colour} is not one the template may use")
            if glyph == " " and colour[1] == 0:
                fail(f"{where}: a blank on black takes no colour; mark it '.'")
            cells[row][col] = (code, *colour)
    return cells


def row_tokens(cells, row, state):
    """The tokens that draw one row from its column 1. state[0] is the
    (foreground, background) the terminal is in, None when not yet known."""
    drawn = [col for col in range(1, COLS + 1) if cells[row][col]]
    last = drawn[-1] if drawn else 0
    tokens, col = [], 1
    while col <= last:
        if cells[row][col] is None:
            run = 1
            while cells[row][col + run] is None:
                run += 1
            if run >= 5:
                tokens.append(f"{ESC}[{run}C")
            else:
                # Short runs are written as blanks, which need a black background.
                if state[0] and state[0][1] != 0:
                    tokens.append(BLACK_BACK)
                    state[0] = (state[0][0], 0)
                tokens.extend(" " * run)
            col += run
            continue
        code, fore, back = cells[row][col]
        if state[0] != (fore, back):
            if state[0] and state[0][0] == fore and back == 0:
                tokens.append(BLACK_BACK)
            else:
                tokens.append(COLOURS[(fore, back)])
            state[0] = (fore, back)
        tokens.append(chr(code))
        col += 1
    return tokens


def compose(cells):
    """The template's bytes, as a latin-1 string (one char per byte)."""
    tokens = [BLACK_BACK, ESC + "[2J", ESC + "[H"]
    state = [None]
    for row in range(1, ROWS + 1):
        if row > 1:
            tokens.append(f"{ESC}[{row};1H")
        tokens += row_tokens(cells, row, state)
    # Lines are filled up to LINE_MAX and cut only between tokens; a cut
    # saves the cursor, ends the line and restores the cursor.
    lines, line = [], ""
    rest = sum(map(len, tokens))  # bytes from this token to the end
    for i, token in enumerate(tokens):
        if len(line) + rest <= LINE_MAX:
            line += "".join(tokens[i:])
            break
        if len(line) + len(token) + len(SAVE) > LINE_MAX:
            lines.append(line + SAVE)
            line = RESTORE
        line += token
        rest -= len(token)
    lines.append(line)
    return CRLF.join(lines) + CRLF


def sequences(data):
    """(start, end) of every escape sequence in data, end exclusive."""
    spans, i = [], 0
    while i < len(data):
        if data[i] == ESC:
            j = i + 2
            while not ("@" <= data[j] <= "~"):
                j += 1
            spans.append((i, j + 1))
            i = j + 1
        else:
            i += 1
    return spans


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true",
                        help="only compare with the committed statdoor.ans")
    args = parser.parse_args()
    data = compose(read_cells(HERE / "statdoor.screen"))
    raw = data.encode("latin-1")
    cuts = data.count(SAVE + CRLF + RESTORE)
    lines = data.split(CRLF)[:-1]
    # SendBlock sends the template in pieces of 255 bytes, cut blindly.
    inside = sum(any(s < k < e for s, e in sequences(data))
                 for k in range(255, len(raw), 255))
    print(f"{len(raw)} bytes, {cuts} cuts, longest line {max(map(len, lines))}, "
          f"{inside} of {len(raw) // 255} piece cuts inside a sequence")
    target = HERE / "statdoor.ans"
    if args.check:
        if target.read_bytes() != raw:
            fail("statdoor.ans differs from what statdoor.screen describes")
        return
    target.write_bytes(raw)


if __name__ == "__main__":
    main()
