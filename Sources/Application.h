// The application: its tasks and the start of the scheduler.
#ifndef APPLICATION_H
#define APPLICATION_H

void APP_Run(void);
void Task1(void *pvParameters);

#endif
