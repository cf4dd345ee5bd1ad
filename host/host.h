#pragma once

// The Linux platform adapters of the tesmo program.
