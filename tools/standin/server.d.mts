// Types of the stand-in's module for the page tests that start it in-process.
import type { Server } from 'node:http';

export interface StandIn {
  server: Server;
  port: number;
  url: string;
  close(): Promise<void>;
}

export function createServer(): Server;
export function startStandIn(port?: number): Promise<StandIn>;
