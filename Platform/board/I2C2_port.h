// The two halves of I2C2. I2C2.cpp, the same on every board, checks the arguments, runs the
// transfer's state machine from the byte-end interrupts and calls the events; the board half only
// drives the I2C1 peripheral (start, data register, acknowledge, stop) as the KL25Z's works.
#ifndef I2C2_PORT_H
#define I2C2_PORT_H

#include "PE_Types.h"

// Board half, called by the driver (interrupts masked or in the I2C interrupt).
// I2C1 as a 100 kHz master, idle, its interrupt enabled.
void I2C2_PortInit(void);
// A start condition, or a repeated start while the bus is held, and the address byte (address
// and direction bit); false, with nothing sent, when the bus does not come free in time.
bool I2C2_PortStart(uint8_t addressByte, bool repeated);
// Sends one data byte.
void I2C2_PortWrite(uint8_t byte);
// Turns to receiving after an acknowledged read address and clocks in the first byte,
// acknowledged only when ackFirst.
void I2C2_PortBeginRead(bool ackFirst);
// The next byte clocked in is not acknowledged (it is the last).
void I2C2_PortNackNext(void);
// The byte received; while still master it clocks in the next one.
uint8_t I2C2_PortReadData(void);
// A stop condition; the peripheral leaves master mode.
void I2C2_PortStop(void);

// The lines by hand, for a bus clear (peripheral idle, interrupts masked): Take hands both pins
// from the peripheral to the port, released high; SdaHigh reads SDA; SclPulse drives SCL low and
// releases it again, one clock; LineStop drives SDA low and releases it with SCL high (a stop
// condition); Give hands the pins back to the peripheral.
void I2C2_PortLinesTake(void);
bool I2C2_PortSdaHigh(void);
void I2C2_PortSclPulse(void);
void I2C2_PortLineStop(void);
void I2C2_PortLinesGive(void);

// Driver, called by the board half from its I2C interrupt.
// The address or data byte in flight has ended; acked: the slave acknowledged it (writes).
void I2C2_OnByteDone(bool acked);
// Another master won the bus; the peripheral has left master mode.
void I2C2_OnArbitrationLost(void);

#endif
