"""What the game's screens look like, and checks that read them without OCR.

Pictures are compared with the asset files drawn over black. Texts are checked
by their place, colour and width (a half-width character advances 8 pixels, a
full-width one 16): every character cell holds lit pixels, every space cell
none, nothing is lit past the text's end. Where a text's content matters (the
result lines, the scores) its glyphs are compared with the same glyphs of the
fixed layout, whose content is known, on the same screenshot: for example the
hand name in "あなた:チョキ" must be pixel for pixel the "チョキ" of the prompt
line, and the "勝ち" of "結果:あなたの勝ちです！" the "勝ち" of the score line.
"""

from __future__ import annotations

import os
from dataclasses import dataclass

import images
from harness import CheckFailed, Run
from images import Image

WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
CELL_HEIGHT = 16

ROCK, SCISSORS, PAPER = 0, 1, 2
HAND_NAMES = ("グー", "チョキ", "パー")
HAND_FILES = ("画像/グー.png", "画像/チョキ.png", "画像/パー.png")
WIN, DRAW, LOSE = 0, 1, 2
OUTCOME_NAMES = ("win", "draw", "lose")
OUTCOME_LINES = ("結果:あなたの勝ちです！", "結果:あいこです。", "結果:あなたの負けです・・・")
CLIP_STEMS = ("勝ち", "あいこ", "負け")

OPPONENT_PICTURE = ("画像/ゆっくり霊夢.png", 395, 250)
PLAYER_PICTURE = ("画像/しょぼん.png", 1, 335)
PLAYER_HAND_AT = (155, 88)
OPPONENT_HAND_AT = (330, 88)

PROMPT = "あなたの手を入力して下さい(グー:1 チョキ:2 パー:3)"
SCORE_TEXTS = ((280, 50, "スコア:勝ち[%d]"), (410, 50, "あいこ[%d]"), (500, 50, "負け[%d]"))


def char_width(c: str) -> int:
    return 8 if ord(c) < 0x80 or 0xFF61 <= ord(c) <= 0xFF9F else 16


def text_width(text: str) -> int:
    return sum(char_width(c) for c in text)


def offset_of(text: str, part: str, start: int = 0) -> int:
    """The pixel offset of `part` within `text` (its first occurrence from `start`)."""
    i = text.index(part, start)
    return text_width(text[:i])


def outcome_of(player: int, opponent: int) -> int:
    """Rock beats scissors, scissors beats paper, paper beats rock."""
    if player == opponent:
        return DRAW
    return WIN if (opponent - player) % 3 == 1 else LOSE


def clip_file(player: int, outcome: int) -> str:
    return f"サウンド/{CLIP_STEMS[outcome]}{'１２３'[player]}.wav"


@dataclass(frozen=True)
class Text:
    x: int
    y: int
    text: str
    colour: tuple[int, int, int] = WHITE

    @property
    def width(self) -> int:
        return text_width(self.text)

    def at(self, part: str, start: int = 0) -> tuple[int, int]:
        """Screen position of `part` within this text."""
        return self.x + offset_of(self.text, part, start), self.y


def fixed_texts(wins: int = 0, draws: int = 0, losses: int = 0) -> list[Text]:
    scores = (wins, draws, losses)
    return [Text(0, 0, "「ジャンケン!」"), Text(0, 20, PROMPT),
            Text(445, 460, "[ゆっくり霊夢]"), Text(110, 460, "[あなた]")] + [
        Text(x, y, fmt % value) for (x, y, fmt), value in zip(SCORE_TEXTS, scores)]


PROMPT_TEXT = Text(0, 20, PROMPT)
TITLE_TEXT = Text(0, 0, "「ジャンケン!」")
# The "[" ... "]" score texts: the digit cell of each counter.
SCORE_DIGIT_AT = tuple((x + offset_of(fmt, "%d"), y) for x, y, fmt in SCORE_TEXTS)


class Pictures:
    """The five pictures as the game draws them over black, from an asset folder."""

    def __init__(self, assets: str):
        self.assets = assets
        self.opponent = images.over_black(os.path.join(assets, OPPONENT_PICTURE[0]))
        self.player = images.over_black(os.path.join(assets, PLAYER_PICTURE[0]))
        self.hands = [images.over_black(os.path.join(assets, f)) for f in HAND_FILES]
        for i, hand in enumerate(self.hands):
            if PLAYER_HAND_AT[0] + hand.width > OPPONENT_HAND_AT[0]:
                raise ValueError(f"{HAND_FILES[i]} is too wide for the layout checks")


# --- low-level checks --------------------------------------------------------------

Box = tuple[int, int, int, int]


def check_black_outside(run: Run, shot: Image, boxes: list[Box], what: str) -> None:
    """Every pixel outside the given boxes is black."""
    for y in range(shot.height):
        spans = sorted((bx, bx + bw) for bx, by, bw, bh in boxes if by <= y < by + bh)
        x = 0
        for start, end in spans + [(shot.width, shot.width)]:
            if start > x:
                row = shot.row(x, y, start - x)
                if row.count(0) != len(row):
                    lit = next(i for i in range(start - x) if row[3 * i:3 * i + 3] != b"\0\0\0")
                    run.check(False, f"{what}: unexpected pixel {shot.pixel(x + lit, y)} at "
                              f"({x + lit}, {y}), outside every item", shot)
            x = max(x, end)


def text_box(t: Text) -> Box:
    return t.x, t.y, t.width, CELL_HEIGHT


def check_text(run: Run, shot: Image, t: Text) -> None:
    """The text's cells at its place: only its colour is lit, every character
    cell holds lit pixels and every space cell is dark. (That nothing is lit
    past its end, the width of its characters, is for check_black_outside.)"""
    x, y, w, h = text_box(t)
    colours = images.colours_in(shot, x, y, w, h)
    run.check(colours <= {images.BLACK, t.colour},
              f"text {t.text!r} at ({t.x}, {t.y}): colours {sorted(colours)}, "
              f"expected only {t.colour} on black", shot)
    mask = images.lit_mask(shot, x, y, w, h)
    columns = [any(row[i] for row in mask) for i in range(w)]
    cx = 0
    for c in t.text:
        cw = char_width(c)
        if c in " 　":
            run.check(not any(columns[cx:cx + cw]),
                      f"text {t.text!r}: the space at +{cx} is not empty", shot)
        else:
            run.check(any(columns[cx:cx + cw]),
                      f"text {t.text!r}: the cell of {c!r} at +{cx} is empty", shot)
        cx += cw


def check_picture(run: Run, shot: Image, x: int, y: int, expected: Image, what: str,
                  tolerance: int = 2) -> None:
    difference = images.max_difference(shot, x, y, expected)
    run.check(difference <= tolerance,
              f"{what} at ({x}, {y}) differs from the picture over black by up to {difference}",
              shot)


def same_glyphs(shot: Image, a: tuple[int, int], b: tuple[int, int], width: int) -> bool:
    """True when two runs of glyph cells, `width` pixels wide, look the same."""
    return images.same_region(shot, a, b, width, CELL_HEIGHT)


def check_same_glyphs(run: Run, shot: Image, t: Text, part: str, source: Text,
                      source_part: str | None = None) -> None:
    """`part` of text `t` looks like `source_part` (default `part`) of `source`."""
    source_part = source_part or part
    run.check(same_glyphs(shot, t.at(part), source.at(source_part), text_width(part)),
              f"{part!r} of {t.text!r} does not look like {source_part!r} of {source.text!r}",
              shot)


# --- whole screens -----------------------------------------------------------------

def check_fixed_layout(run: Run, shot: Image, pictures: Pictures | None,
                       scores: tuple[int, int, int] = (0, 0, 0)) -> list[Box]:
    """The nine fixed items; returns their boxes. With `pictures` None the two
    characters must be absent (their boxes are then not returned)."""
    boxes = []
    texts = fixed_texts(*scores)
    for t in texts:
        check_text(run, shot, t)
        boxes.append(text_box(t))
    # Glyphs shared between fixed texts look the same wherever they are drawn.
    _, prompt, opponent_label, player_label, win_score = texts[:5]
    check_same_glyphs(run, shot, player_label, "あなた", prompt)
    check_same_glyphs(run, shot, opponent_label, "[", player_label)
    check_same_glyphs(run, shot, win_score, ":", prompt)
    check_same_glyphs(run, shot, win_score, "[", player_label)
    if pictures is not None:
        for (path, x, y), picture in ((OPPONENT_PICTURE, pictures.opponent),
                                      (PLAYER_PICTURE, pictures.player)):
            check_picture(run, shot, x, y, picture, path)
            boxes.append((x, y, picture.width, picture.height))
    return boxes


def read_scores(run: Run, shot: Image) -> tuple[int, int, int]:
    """The three counters, while each is a single digit 0-3: "1"-"3" look like
    the digits of the prompt line; "0" is the one left (it must differ from
    them)."""
    digit_glyph = {d: PROMPT_TEXT.at(str(d)) for d in (1, 2, 3)}
    scores = []
    for at in SCORE_DIGIT_AT:
        value = 0
        for d, source in digit_glyph.items():
            if same_glyphs(shot, at, source, 8):
                value = d
        scores.append(value)
    # The counters showing "0" must all look alike.
    zeros = [at for at, value in zip(SCORE_DIGIT_AT, scores) if value == 0]
    for at in zeros[1:]:
        run.check(same_glyphs(shot, at, zeros[0], 8), "two counters reading 0 look different",
                  shot)
    return tuple(scores)


def check_idle(run: Run, shot: Image, pictures: Pictures | None) -> None:
    """The idle screen: the nine fixed items in their places, nothing else."""
    boxes = check_fixed_layout(run, shot, pictures)
    check_black_outside(run, shot, boxes, "idle screen")
    run.check(read_scores(run, shot) == (0, 0, 0), "the idle scores are not 0, 0, 0", shot)


def hand_at(shot: Image, at: tuple[int, int], pictures: Pictures) -> int | None:
    for hand, picture in enumerate(pictures.hands):
        if images.max_difference(shot, at[0], at[1], picture) <= 2:
            return hand
    return None


def hand_boxes(pictures: Pictures | None, player: int, opponent: int) -> list[Box]:
    if pictures is None:
        return []
    return [(*PLAYER_HAND_AT, pictures.hands[player].width, pictures.hands[player].height),
            (*OPPONENT_HAND_AT, pictures.hands[opponent].width, pictures.hands[opponent].height)]


def read_held(run: Run, shot: Image, pictures: Pictures,
              scores: tuple[int, int, int] = (0, 0, 0)) -> tuple[int, int]:
    """A throw being held: the fixed items, the two hand pictures, nothing else
    (no result lines). Returns (player hand, opponent hand)."""
    boxes = check_fixed_layout(run, shot, pictures, scores)
    player = hand_at(shot, PLAYER_HAND_AT, pictures)
    opponent = hand_at(shot, OPPONENT_HAND_AT, pictures)
    run.check(player is not None, f"no hand picture at {PLAYER_HAND_AT}", shot)
    run.check(opponent is not None, f"no hand picture at {OPPONENT_HAND_AT}", shot)
    check_black_outside(run, shot, boxes + hand_boxes(pictures, player, opponent), "held screen")
    return player, opponent


def read_hand_name(shot: Image, at: tuple[int, int]) -> int | None:
    """Which of "グー", "チョキ", "パー" is written at `at` (by the prompt's glyphs)."""
    found = [hand for hand, name in enumerate(HAND_NAMES)
             if same_glyphs(shot, at, PROMPT_TEXT.at(name), text_width(name))]
    return found[0] if len(found) == 1 else None


def read_outcome(shot: Image) -> int | None:
    """Which outcome line is written at (0, 100), by glyphs of the fixed texts:
    "あなたの" of the prompt, then "勝ち" or "負け" of the score line; or "あいこ"."""
    win_score, draw_score, lose_score = fixed_texts()[4:]
    found = []
    for outcome, line in enumerate(OUTCOME_LINES):
        t = Text(0, 100, line)
        if outcome == DRAW:
            sources = [("あいこ", draw_score)]
        else:
            sources = [("あなたの", PROMPT_TEXT), ("勝ち" if outcome == WIN else "負け",
                                                 win_score if outcome == WIN else lose_score)]
        if all(same_glyphs(shot, t.at(part), src.at(part), text_width(part))
               for part, src in sources):
            found.append(outcome)
    return found[0] if len(found) == 1 else None


def has_result_lines(shot: Image) -> bool:
    """Anything lit where the first result line goes."""
    return any(row.count(0) != len(row) for row in
               (shot.row(0, 40 + r, 72) for r in range(CELL_HEIGHT)))


def read_result(run: Run, shot: Image, pictures: Pictures | None,
                scores: tuple[int, int, int]) -> tuple[int, int, int]:
    """A result screen: the fixed items, the five result lines, nothing else.
    Returns (player hand, opponent hand, outcome) as the lines read."""
    boxes = check_fixed_layout(run, shot, pictures, scores)
    pon, player_line, opponent_line, outcome_line, hint = (
        Text(0, 40, "「ポン!」"), Text(0, 60, "あなた:"), Text(0, 80, "あいて:"),
        Text(0, 100, "結果:"), Text(0, 120, "ESCキーで終了します。", YELLOW))
    check_text(run, shot, pon)
    check_same_glyphs(run, shot, pon, "「", TITLE_TEXT)
    check_same_glyphs(run, shot, pon, "ン!」", TITLE_TEXT, "ン!」")
    check_same_glyphs(run, shot, player_line, "あなた", PROMPT_TEXT)
    check_same_glyphs(run, shot, player_line, ":", PROMPT_TEXT)
    player = read_hand_name(shot, (56, 60))
    opponent = read_hand_name(shot, (56, 80))
    run.check(player is not None, "the player line names no hand", shot)
    run.check(opponent is not None, "the opponent line names no hand", shot)
    outcome = read_outcome(shot)
    run.check(outcome is not None, "the outcome line reads as none of the three outcomes", shot)
    texts = [pon, Text(0, 60, f"あなた:{HAND_NAMES[player]}"),
             Text(0, 80, f"あいて:{HAND_NAMES[opponent]}"),
             Text(0, 100, OUTCOME_LINES[outcome]), hint]
    for t in texts[1:]:
        check_text(run, shot, t)
    check_same_glyphs(run, shot, texts[2], "あい", fixed_texts()[5], "あい")
    check_same_glyphs(run, shot, texts[3], ":", PROMPT_TEXT)
    check_black_outside(run, shot, boxes + [text_box(t) for t in texts], "result screen")
    return player, opponent, outcome
