"""The power-cut sweep of test_powercut.py on a FAT12 volume (12-bit FAT entries that straddle sectors)."""
import unittest

import test_powercut


class PowerCutFat12(test_powercut.PowerCut):
    FAT = 12
    KIB = 4096
    MKFS_ARGS = ()


if __name__ == "__main__":
    unittest.main(verbosity=2)
