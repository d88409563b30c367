/*
 * Two reverb programs as fixed, ordered sequences of stores into the unit memory, one function
 * each, with the same signature as a table-built tick so the probe's comparisons can run both on
 * the same input. Every statement reads words at offsets from the write pointer and then stores
 * one word. Later statements read words that earlier ones stored in the same tick, so the order of
 * the statements is part of the result. Each tick ends in finishTick, whose third argument is
 * taken from offset 65.
 */
#pragma once

#include "dsp/TW2WordModel.h"

// Programs 2 and 4 written out statement by statement, exactly as published, as the
// reference the table-built programs are compared against word for word. Test-only: the
// unit itself builds every reverb from its element forms.

namespace reverb_reference
{
    using namespace performer::words;

    /// One tick of program 2 "Small Bright .2 Sec" from its full store list.
    inline void program2 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        // Offset 1 is scratch. Each store there is read back as M[1] by the next statement, here
        // into offset 3, and then overwritten before its next use.
        M.store (1, H (M[-542]) + H (M[-1626]) + H (M[-3885]) + H (M[-5503]) + H (M[-7296]) + H (M[7983]) + H (M[5679]) + H (M[5415]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (M[-551]) + H (M[-1422]) + H (M[-4092]) + H (M[-5302]) + H (M[-7290]) + H (M[-8110]) + H (M[5981]) + H (M[4738]));
        M.store (5, M[1] + H (M[1]));
        M.store (1, H (M[-22]));
        // From here each stage reads the word the statement before it stored (M[-3] right after
        // the store to -3), so the stages form a chain within one tick.
        M.store (-3, ~(M[1] + H (M[1]) + H (M[-1])));
        M.store (1, H (M[-3]) + H (M[-69]));
        M.store (-24, ~(M[1] + H (M[1]) + H2 (M[-22])));
        M.store (1, H (M[-24]) + H (M[-155]));
        M.store (-71, ~(M[1] + H (M[1]) + H2 (M[-69])));
        M.store (1, H (M[-71]) + H (M[-272]));
        M.store (-157, ~(M[1] + H (M[1]) + H2 (M[-155])));
        M.store (1, H (M[-157]) + H (M[-420]));
        M.store (-274, ~(M[1] + H (M[1]) + H2 (M[-272])));
        M.store (1, H (M[-274]));
        // Offset 1 is both read and stored here. The arguments are evaluated before the store is
        // made, so the old word is used.
        M.store (1, M[1] + H (M[1]) + H2 (M[-420]));
        M.store (11, M[1] + H (M[1]));
        M.store (-2639, ~(H (M[-1290]) + H (M[-3317])));
        M.store (-1292, H (M[-2639]) + H2 (M[-3317]));
        M.store (-3319, ~(H (M[-2637]) + H (M[-3631])));
        // The write pointer moves up by one each tick, so the word stored at 3636 is the one read
        // as M[3635] a tick later. This store therefore takes in its own previous value, as do the
        // stores to 3633, 3630 and 3627.
        M.store (3636, H (M[-3319]) + H2 (M[-3631]) + H (M[3635]));
        M.store (-422, H (M[11]) + H (M[3636]));
        M.store (-5816, ~(H (M[-5023]) + H (M[-6492])));
        M.store (-5025, H (M[-5816]) + H2 (M[-6492]));
        M.store (-6494, ~(H (M[-5814]) + H (M[-6925])));
        M.store (3633, H (M[-6494]) + H2 (M[-6925]) + H (M[3632]));
        M.store (-3633, H (M[11]) + H (M[3633]));
        M.store (7499, ~(H (M[-7900]) + H (M[6787])));
        M.store (-7902, H (M[7499]) + H2 (M[6787]));
        M.store (6785, ~(H (M[7501]) + H (M[6404])));
        M.store (3630, H (M[6785]) + H2 (M[6404]) + H (M[3629]));
        M.store (-6927, H2 (M[11]) + H (M[3630]));
        M.store (4606, ~(H (M[5631]) + H (M[3972])));
        M.store (5629, H (M[4606]) + H2 (M[3972]));
        M.store (3970, ~(H (M[4608]) + H (M[3638])));
        M.store (3627, H (M[3970]) + H2 (M[3638]) + H (M[3626]));
        M.store (6402, H2 (M[11]) + H (M[3627]));

        // The word from offset 65 feeds the carry, which the probe compares only when the built
        // tick uses the same layout.
        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 4 "Medium Warm 1.1 Sec" from its full store list.
    inline void program4 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        // The sum of the three taps enters once through the outer H and once directly.
        M.store (1, H (H (M[-1860]) + H (M[-5308]) + H (M[6177])) + H (M[-1860]) + H (M[-5308]) + H (M[6177]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-2075]) + H (M[-4909]) + H (M[7209])) + H (M[-2075]) + H (M[-4909]) + H (M[7209]));
        M.store (5, M[1] + H (M[1]));
        M.store (3607, H (M[-1]) + H (M[3606]));
        M.store (-3, ~(H (M[3607]) + H (M[-39])));
        M.store (-41, ~(H (M[-3]) + H2 (M[-39]) + H (M[-120])));
        M.store (-122, ~(H (M[-41]) + H2 (M[-120]) + H (M[-280])));
        M.store (-282, ~(H (M[-122]) + H2 (M[-280]) + H (M[-551])));
        M.store (-553, ~(H (M[-282]) + H2 (M[-551]) + H (M[-897])));
        M.store (-899, ~(H (M[-553]) + H2 (M[-897]) + H (M[-1497])));
        M.store (1, H (M[-899]) + H2 (M[-1497]));
        M.store (11, M[1] + H (M[1]));
        M.store (-3125, ~(H (M[-3123]) + H (M[-3124]) + H (M[-4517])));
        M.store (-4519, H (M[-3125]) + H2 (M[-4517]));
        M.store (1, ~H (M[-6929]));
        // Offset 1 carries the inverted tap stored just before into this statement as H (M[1]).
        M.store (-6931, ~(H (M[1]) + H (M[7882])));
        M.store (7880, H (M[-6931]) + H2 (M[7882]));
        M.store (1, H (M[5223]));
        M.store (5221, ~(M[1] + H (M[1]) + H (M[3609])));
        M.store (3604, H (M[5221]) + H2 (M[3609]) + H (M[3603]));
        M.store (-1499, H2 (M[11]) + H (M[3604]));

        finishTick (s, M, H (M[65]));
    }
}
