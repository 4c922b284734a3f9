// Kernel lists.
#include "list.h"

// Links and unlinks items in rings whose end marker is itself an item, so an initialised empty
// list points at itself and neither insertion nor removal has to test for null links. Removal
// finds the list through the item's pvContainer, so the item must be in one.
void vListInitialise(List_t *pxList) {
    pxList->xListEnd.xItemValue = portMAX_DELAY;
    pxList->xListEnd.pxNext = &pxList->xListEnd;
    pxList->xListEnd.pxPrevious = &pxList->xListEnd;
    pxList->xListEnd.pvOwner = nullptr;
    pxList->xListEnd.pvContainer = pxList;
    pxList->pxIndex = &pxList->xListEnd;
    pxList->uxNumberOfItems = 0;
}

void vListInitialiseItem(ListItem_t *pxItem) { pxItem->pvContainer = nullptr; }

void vListInsertEnd(List_t *pxList, ListItem_t *pxNewItem) {
    ListItem_t *index = pxList->pxIndex;
    pxNewItem->pxNext = index;
    pxNewItem->pxPrevious = index->pxPrevious;
    index->pxPrevious->pxNext = pxNewItem;
    index->pxPrevious = pxNewItem;
    pxNewItem->pvContainer = pxList;
    pxList->uxNumberOfItems++;
}

void vListInsert(List_t *pxList, ListItem_t *pxNewItem) {
    ListItem_t *it = &pxList->xListEnd;
    if (pxNewItem->xItemValue != portMAX_DELAY) {
        // Inserting 5 into 3, 5, 8 passes the existing 5 and stops before 8.
        while (it->pxNext != &pxList->xListEnd && it->pxNext->xItemValue <= pxNewItem->xItemValue) {
            it = it->pxNext;
        }
    } else {
        // The largest possible value belongs last, so no walk is needed.
        it = pxList->xListEnd.pxPrevious;
    }
    pxNewItem->pxNext = it->pxNext;
    pxNewItem->pxNext->pxPrevious = pxNewItem;
    pxNewItem->pxPrevious = it;
    it->pxNext = pxNewItem;
    pxNewItem->pvContainer = pxList;
    pxList->uxNumberOfItems++;
}

UBaseType_t uxListRemove(ListItem_t *pxItemToRemove) {
    List_t *list = pxItemToRemove->pvContainer;
    pxItemToRemove->pxNext->pxPrevious = pxItemToRemove->pxPrevious;
    pxItemToRemove->pxPrevious->pxNext = pxItemToRemove->pxNext;
    if (list->pxIndex == pxItemToRemove) {
        // Stepping back lets the next advance land on the removed item's successor instead of
        // skipping it.
        list->pxIndex = pxItemToRemove->pxPrevious;
    }
    pxItemToRemove->pvContainer = nullptr;
    list->uxNumberOfItems--;
    return list->uxNumberOfItems;
}

void *pvListGetOwnerOfNextEntry(List_t *pxList) {
    pxList->pxIndex = pxList->pxIndex->pxNext;
    // On an empty list the index stays on the marker, whose owner is null.
    if (pxList->pxIndex == &pxList->xListEnd) {
        pxList->pxIndex = pxList->pxIndex->pxNext;
    }
    return pxList->pxIndex->pvOwner;
}
