// Control ids of the example enhancer's window, shared with the example host's scripted demo.
#pragma once

#define IDC_PROCESSING 201  // check box: the enhancer's processing on or off
#define IDC_HIDE 202        // hides the window, as the enhancer's own close
#define IDC_QUIT 203        // ends the enhancer
