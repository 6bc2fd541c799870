"""The one table `make bench` prints: figure, value, target, met?"""

import dataclasses


@dataclasses.dataclass
class Figure:
    name: str
    value: float
    unit: str
    limit: float = None  # the target is value < limit; None: reported only
    digits: int = 3
    note: str = ""
    signed: bool = False  # a signed value whose size is held against the limit

    def value_text(self):
        return f"{self.value:.{self.digits}f} {self.unit}"

    def target_text(self):
        if self.limit is None:
            return "-"
        return f"{'|x| ' if self.signed else ''}< {self.limit:g} {self.unit}"

    def met_text(self):
        if self.limit is None:
            return ""
        size = abs(self.value) if self.signed else self.value
        return "yes" if size < self.limit else "NO"


def render(figures, title):
    rows = [("figure", "value", "target", "met?")]
    rows += [(f.name, f.value_text(), f.target_text(), f.met_text()) for f in figures]
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    rule = "-+-".join("-" * w for w in widths)
    lines = [title, rule]
    for i, row in enumerate(rows):
        lines.append(" | ".join(cell.ljust(w) if c == 0 else cell.rjust(w) if c < 3 else cell.ljust(w)
                                for c, (cell, w) in enumerate(zip(row, widths))).rstrip())
        if i == 0:
            lines.append(rule)
    lines.append(rule)
    notes = [f"  {f.name}: {f.note}" for f in figures if f.note]
    if notes:
        lines.append("notes:")
        lines += notes
    return "\n".join(lines)
