// Whether the screen shows a window's see-through parts: without a compositing manager they are
// black, so the frameless pages (the pop-up, the hint button) draw themselves square and filled.
import { useEffect, useState } from 'react';
import { onCompositedChanged, screenComposited } from '../bridge';

export function useScreenComposited(): boolean {
  const [composited, setComposited] = useState(screenComposited);
  useEffect(() => onCompositedChanged(setComposited), []);
  return composited;
}
