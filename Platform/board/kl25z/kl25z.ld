/* Memory map of the MKL25Z128: 128 KB of flash at 0 (vector table at 0, flash configuration
   field at 0x400..0x40F) and 16 KB of RAM from 0x1FFFF000 to 0x20002FFF (SRAM_L and SRAM_U).
   The main stack, used by main() and then by the interrupt handlers, grows down from the top of
   RAM into whatever .data and .bss leave free. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x1FFFF000, LENGTH = 16K
}

__StackTop = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .isr_vector 0x00000000 :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .flash_config 0x00000400 :
  {
    KEEP(*(.flash_config))
  } > FLASH
  ASSERT(SIZEOF(.flash_config) == 16, "flash configuration field must be 16 bytes")

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .preinit_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > FLASH
  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH
  .fini_array :
  {
    . = ALIGN(4);
    KEEP(*(.fini_array))
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  end = __bss_end;
  __main_stack_size = __StackTop - __bss_end;

  /DISCARD/ : { *(.ARM.attributes.discard) }
}
