"""A suite written only against the Python driver (python/kl25zsim), on kl25z-sim and on
kl25z-emu: a session that reacts to the board's answers, a card pulled between two commands, the
LEDs, and the same bytes on every run."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from kl25zsim import Board, format_card  # noqa: E402

BUILD = os.environ.get("KL25Z_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "host"))
ELF = os.path.join(os.path.dirname(__file__), "..", "..", "build", "target", "firmware.elf")
BOARDS = [("kl25z-sim", False)]
if os.path.exists(os.path.join(BUILD, "kl25z-emu")) and os.path.exists(ELF):
    BOARDS.append(("kl25z-emu", True))


def session(card, emu):
    """Makes LOG.TXT unless the card lists it, pulls the card between two commands; returns what
    it saw: (created, the answers in order, LEDs with the card out and back in, end time)."""
    answers = []
    with Board(card=card, emu=emu) as board:
        listing = board.command("FAT1 dir")
        answers.append(listing)
        created = "LOG.TXT" not in listing
        if created:
            answers.append(board.command("FAT1 create LOG.TXT"))
        board.card_out()
        answers.append(board.command("FAT1 dir"))
        out_leds = board.leds()
        board.card_in()
        board.wait(1500)
        in_leds = board.leds()
        answers.append(board.command("FAT1 dir"))
        end = board.time_ms()
        status = board.close()
    return created, answers, out_leds, in_leds, end, status


class Driver(unittest.TestCase):
    def test_session_reacts_to_the_answers(self):
        for name, emu in BOARDS:
            with self.subTest(board=name):
                card = os.path.join(tempfile.mkdtemp(), "card.img")
                format_card(card)
                first = session(card, emu)
                created, answers, out_leds, in_leds, _, status = first
                self.assertEqual(status, 0)
                self.assertTrue(created)
                self.assertIn("0 File(s)", answers[0])
                # With the card out the volume is gone, the red LED says so; back in, it mounts.
                self.assertIn("Failed or unknown command: FAT1 dir", answers[2])
                self.assertEqual((out_leds["SD_RedLed"], out_leds["SD_GreenLed"]), (True, False))
                self.assertEqual((in_leds["SD_RedLed"], in_leds["SD_GreenLed"]), (False, True))
                self.assertIn("LOG.TXT", answers[3])
                # On the next run the file is there: the script does not make it again.
                again = session(card, emu)
                self.assertFalse(again[0])
                self.assertIn("1 File(s)", again[1][0])

    def test_same_script_same_bytes(self):
        for name, emu in BOARDS:
            with self.subTest(board=name):
                runs = []
                for _ in range(2):
                    card = os.path.join(tempfile.mkdtemp(), "card.img")
                    format_card(card)
                    runs.append(session(card, emu))
                self.assertEqual(runs[0], runs[1])

    def test_wait_moves_virtual_time_only(self):
        with Board() as board:
            t = board.time_ms()
            board.wait(250)
            self.assertAlmostEqual(board.time_ms() - t, 250, places=6)
            self.assertEqual(board.close(), 0)


if __name__ == "__main__":
    unittest.main()
