"""Scripted tests against the simulated board: kl25z-sim (or kl25z-emu) run under the script's
control through its --driver option. Virtual time moves only inside the driver's calls, fast, so
the script decides what happens next after each answer and the same script gives the same bytes
every run.

    from kl25zsim import Board
    with Board(card="card.img") as board:
        if "LOG.TXT" not in board.command("FAT1 dir"):
            board.command("FAT1 create LOG.TXT")
"""
from .board import Board, BoardError, format_card

__all__ = ["Board", "BoardError", "format_card"]
