"""What the key line must do for a text: the units of International Morse.

Written here from ITU-R M.1677 on its own, not taken from the keyer, so the
edges the tests and the benchmark expect are not the keyer's own idea of them. Letters,
digits and the word space are all a contest message needs.
"""

CODE = {
    "A": ".-", "B": "-...", "C": "-.-.", "D": "-..", "E": ".", "F": "..-.", "G": "--.", "H": "....",
    "I": "..", "J": ".---", "K": "-.-", "L": ".-..", "M": "--", "N": "-.", "O": "---", "P": ".--.",
    "Q": "--.-", "R": ".-.", "S": "...", "T": "-", "U": "..-", "V": "...-", "W": ".--", "X": "-..-",
    "Y": "-.--", "Z": "--..", "0": "-----", "1": ".----", "2": "..---", "3": "...--", "4": "....-",
    "5": ".....", "6": "-....", "7": "--...", "8": "---..", "9": "----.",
}

STORE = 255  # units the keyer builds at most
CHARACTER_GAP = 3


def units(text):
    """Key levels per unit (True: down), cut as the keyer cuts a long text."""
    out = []
    for ch in text.upper():
        if ch == " ":
            pattern = [False] * 3
        else:
            pattern = []
            for element in CODE[ch]:
                if pattern:
                    pattern.append(False)
                pattern += [True] * (1 if element == "." else 3)
        out += pattern + [False] * CHARACTER_GAP
    out = out[:STORE]
    return out[:-CHARACTER_GAP] if out else out


def edges(levels):
    """[(unit number, down?)] of every change of the key, the final lift included.

    Unit n starts n units after the first unit; the key is lifted one unit after
    the last, so a text ending key down has its last edge at len(levels).
    """
    result = []
    previous = False
    for n, level in enumerate(levels + [False]):
        if level != previous:
            result.append((n, level))
            previous = level
    return result
