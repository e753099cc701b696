// The console vosk-show (and the interpolation benchmark) renders for: 8 MiB of guest memory
// and the registers, handed to the renderer's Application as its core record.
#pragma once

#include <cstdint>
#include <vector>

#include "vosk/app/application.h"

namespace show {

struct Console {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20);
    std::uint8_t header[64] = {};
    std::uint8_t dmem[4096] = {};
    std::uint8_t imem[4096] = {};
    std::uint32_t mi = 0;
    std::uint32_t dpc[8] = {};
    std::uint32_t vi[14] = {};

    Vosk::ApplicationCore core(SDL_Window* window) {
        Vosk::ApplicationCore c;
        c.window = window;
        c.HEADER = header;
        c.RDRAM = rdram.data();
        c.RDRAMSize = static_cast<std::uint32_t>(rdram.size());
        c.DMEM = dmem;
        c.IMEM = imem;
        c.MI_INTR_REG = &mi;
        std::uint32_t** registers[] = {&c.DPC_START_REG, &c.DPC_END_REG,     &c.DPC_CURRENT_REG,  &c.DPC_STATUS_REG,
                                       &c.DPC_CLOCK_REG, &c.DPC_BUFBUSY_REG, &c.DPC_PIPEBUSY_REG, &c.DPC_TMEM_REG};
        for (int i = 0; i < 8; i++) {
            *registers[i] = &dpc[i];
        }
        c.bindVIRegisters(vi);
        return c;
    }
};

} // namespace show
