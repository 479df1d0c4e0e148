#!/usr/bin/env python3
"""Deterministic inputs for bench/run.sh.

    gen.py lines  SEED COUNT OUT   random text lines of 20 to 80 characters
    gen.py csv    SEED COUNT OUT   lines of five comma-separated fields
    gen.py short  SEED COUNT OUT   short lines of four comma-separated fields:
                                   a number, a short word, a zero-padded
                                   six-digit number, a word
    gen.py binary SEED COUNT OUT   records of 64 random bytes, no line ends
    gen.py hex    IN OUT           each 64-byte record of IN as a 128-char
                                   lower-case hex line

The same seed gives the same bytes on every machine.  Text lines hold only
letters, digits and blanks, so that zephra's /C (which folds capitals down
to small letters) and sort -f (which folds small letters up to capitals)
agree: they would order the six characters [ \\ ] ^ _ ` differently.  No
tabs either, which zephra orders before the line end.
"""

import random
import sys

ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
TEXT = ALNUM + "     "  # about one blank in thirteen characters
RECWIDTH = 64


def lines(rng, count, out):
    with open(out, "w", newline="\n") as f:
        for _ in range(count):
            n = rng.randint(20, 80)
            f.write("".join(rng.choices(TEXT, k=n)))
            f.write("\n")


def csv(rng, count, out):
    # Fields of 4 to 12 characters: long enough that two lines almost never
    # share both field 3 and field 1, so the order of ties does not show.
    with open(out, "w", newline="\n") as f:
        for _ in range(count):
            sizes = [rng.randint(4, 12) for _ in range(5)]
            chars = "".join(rng.choices(ALNUM, k=sum(sizes)))
            at = 0
            for i, n in enumerate(sizes):
                f.write(("," if i else "") + chars[at:at + n])
                at += n
            f.write("\n")


def short(rng, count, out):
    # The keys (field 3, then field 1) are short and early in the line.
    # Field 1 ranges over ten million numbers, so that two lines almost
    # never share both keys and the order of ties does not show.
    with open(out, "w", newline="\n") as f:
        for _ in range(count):
            word = "".join(rng.choices(ALNUM, k=rng.randint(3, 6)))
            last = "".join(rng.choices(ALNUM, k=rng.randint(4, 10)))
            f.write(f"{rng.randrange(10000000)},{word},{rng.randrange(1000000):06d},{last}\n")


def binary(rng, count, out):
    with open(out, "wb") as f:
        for _ in range(count):
            f.write(rng.randbytes(RECWIDTH))


def hexlines(src, out):
    with open(src, "rb") as f, open(out, "w", newline="\n") as g:
        while True:
            rec = f.read(RECWIDTH)
            if not rec:
                break
            g.write(rec.hex())
            g.write("\n")


def main(argv):
    if len(argv) == 4 and argv[1] == "hex":
        hexlines(argv[2], argv[3])
        return 0
    makers = {"lines": lines, "csv": csv, "short": short, "binary": binary}
    if len(argv) != 5 or argv[1] not in makers:
        sys.stderr.write(__doc__)
        return 2
    # Each kind of input gets its own stream, so adding one kind never
    # changes another.
    rng = random.Random(f"{argv[1]}:{argv[2]}")
    makers[argv[1]](rng, int(argv[3]), argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
