// The page's first script, loaded beside the main one and far smaller: the
// window's label and the main window's stored list are asked for while the
// main script is still on its way.
import { startPageStart } from './api/page-start';

void startPageStart();
