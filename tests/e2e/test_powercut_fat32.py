"""The power-cut sweep of test_powercut.py on a FAT32 volume (its FSInfo sector, a root directory in
a cluster chain)."""
import unittest

import test_powercut


class PowerCutFat32(test_powercut.PowerCut):
    FAT = 32
    KIB = 36864
    MKFS_ARGS = ("-s", "1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
