// The personalisation stores of the pages: scenarios and voice, profile and history, memory,
// style and the dictionary. The service client re-exports all of it.

export * from './scenarios';
export * from './voice';
export * from './training';
export * from './profile';
export * from './history';
export * from './memory';
export * from './style';
export * from './dictionary';
