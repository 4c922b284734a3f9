// Kernel hooks and interrupt events of the application.
#ifndef EVENTS_H
#define EVENTS_H

#include "FreeRTOS.h"
#include "task.h"

#endif
