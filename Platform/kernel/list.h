// Doubly linked circular lists of the kernel, with an end marker and a walking index for round
// robin. Items are ordered by value where inserted sorted.
#ifndef KERNEL_LIST_H
#define KERNEL_LIST_H

#include "FreeRTOS.h"

struct xLIST;

typedef struct xLIST_ITEM {
    TickType_t xItemValue;
    struct xLIST_ITEM *pxNext;
    struct xLIST_ITEM *pxPrevious;
    void *pvOwner;
    struct xLIST *pvContainer;
} ListItem_t;

typedef struct xLIST {
    UBaseType_t uxNumberOfItems;
    ListItem_t *pxIndex;  // the item last handed out by the round-robin walk
    ListItem_t xListEnd;  // end marker, value portMAX_DELAY
} List_t;

void vListInitialise(List_t *pxList);
void vListInitialiseItem(ListItem_t *pxItem);
// Inserts as the last item the round-robin walk will reach.
void vListInsertEnd(List_t *pxList, ListItem_t *pxNewItem);
// Inserts in ascending order of xItemValue, after items of equal value.
void vListInsert(List_t *pxList, ListItem_t *pxNewItem);
// Removes the item from its list; returns the number of items left there.
UBaseType_t uxListRemove(ListItem_t *pxItemToRemove);
// Advances the walk and returns the owner of the next item (skipping the end marker).
void *pvListGetOwnerOfNextEntry(List_t *pxList);

#define listLIST_IS_EMPTY(pxList) ((pxList)->uxNumberOfItems == 0U)
#define listCURRENT_LIST_LENGTH(pxList) ((pxList)->uxNumberOfItems)
#define listGET_OWNER_OF_HEAD_ENTRY(pxList) ((pxList)->xListEnd.pxNext->pvOwner)
#define listGET_ITEM_VALUE_OF_HEAD_ENTRY(pxList) ((pxList)->xListEnd.pxNext->xItemValue)
#define listIS_CONTAINED_WITHIN(pxList, pxItem) ((pxItem)->pvContainer == (pxList))

#endif
