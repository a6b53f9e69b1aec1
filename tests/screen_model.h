// A small model of the ANSI console driver subset the door uses.
#pragma once
