// The kernel heap: configTOTAL_HEAP_SIZE bytes, of which all but one alignment unit can be
// handed out. Best fit from a free list kept in ascending size; freed blocks are not merged.
// Block headers hold 32-bit offsets, so the figures are the same on the host and the target.
#include <string.h>

#include "task.h"

namespace {

struct BlockLink {
    uint32_t next;  // offset of the next free block from the heap start; kEnd for none
    uint32_t size;  // whole block, header included
};

constexpr uint32_t kEnd = 0xFFFFFFFFu;
constexpr size_t kHeader = (sizeof(BlockLink) + portBYTE_ALIGNMENT - 1) & ~static_cast<size_t>(portBYTE_ALIGNMENT - 1);
constexpr size_t kMinBlock = kHeader * 2;
constexpr size_t kAdjusted = configTOTAL_HEAP_SIZE - portBYTE_ALIGNMENT;

uint8_t *heap = nullptr;
uint32_t freeHead = kEnd;
size_t freeBytes = kAdjusted;

BlockLink *at(uint32_t off) { return reinterpret_cast<BlockLink *>(heap + off); }

void insertFree(uint32_t off) {
    uint32_t size = at(off)->size;
    uint32_t *link = &freeHead;
    while (*link != kEnd && at(*link)->size < size) {
        link = &at(*link)->next;
    }
    at(off)->next = *link;
    *link = off;
}

void initHeap() {
    heap = pucPortHeapArea();
    freeHead = 0;
    at(0)->next = kEnd;
    at(0)->size = static_cast<uint32_t>(kAdjusted);
}

}  // namespace

void *pvPortMalloc(size_t xWantedSize) {
    void *result = nullptr;
    vTaskSuspendAll();
    if (heap == nullptr) {
        initHeap();
    }
    if (xWantedSize > 0 && xWantedSize < kAdjusted) {
        size_t want = xWantedSize + kHeader;
        want = (want + portBYTE_ALIGNMENT - 1) & ~static_cast<size_t>(portBYTE_ALIGNMENT - 1);
        if (want <= freeBytes) {
            uint32_t *link = &freeHead;
            while (*link != kEnd && at(*link)->size < want) {
                link = &at(*link)->next;
            }
            if (*link != kEnd) {
                uint32_t off = *link;
                *link = at(off)->next;
                if (at(off)->size - want > kMinBlock) {
                    uint32_t rest = off + static_cast<uint32_t>(want);
                    at(rest)->size = at(off)->size - static_cast<uint32_t>(want);
                    at(off)->size = static_cast<uint32_t>(want);
                    insertFree(rest);
                }
                freeBytes -= at(off)->size;
                at(off)->next = kEnd;
                result = heap + off + kHeader;
            }
        }
    }
    (void)xTaskResumeAll();
    if (result == nullptr) {
        FRTOS1_vApplicationMallocFailedHook();
    }
    return result;
}

void vPortFree(void *pv) {
    if (pv == nullptr || heap == nullptr) {
        return;
    }
    uint32_t off = static_cast<uint32_t>(static_cast<uint8_t *>(pv) - heap - kHeader);
    vTaskSuspendAll();
    freeBytes += at(off)->size;
    insertFree(off);
    (void)xTaskResumeAll();
}

size_t xPortGetFreeHeapSize(void) { return freeBytes; }
