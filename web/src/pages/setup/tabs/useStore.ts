// Keeps one settings store for the life of a view, started while the view is shown.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Store } from '../../../settings/store';

type StateOf<T> = T extends Store<infer S> ? S : never;

export function useStore<T extends Store<StateOf<T>>>(make: () => T): [StateOf<T>, T] {
  const [store] = useState(make);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return [useSyncExternalStore(store.subscribe, store.getState), store];
}
